// Placeholders until the statistics land; each throws.
#include <lumo/lumo.hpp>

#include <stdexcept>

namespace lumo {

#define LUMO_PENDING(name) throw std::logic_error(name ": not implemented yet")

double normal_quantile(double) { LUMO_PENDING("normal_quantile"); }
arma::mat zelm_correlation(const arma::mat&, const arma::mat&, double) { LUMO_PENDING("zelm_correlation"); }
CcdWindow ccd_window(const std::vector<arma::mat>&, int, int) { LUMO_PENDING("ccd_window"); }

}  // namespace lumo
