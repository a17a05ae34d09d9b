// Placeholders until the rotations around named axes land; each throws.
#include <lumo/lumo.hpp>

#include <stdexcept>

namespace lumo {

#define LUMO_PENDING(name) throw std::logic_error(name ": not implemented yet")

RotationResult orthogonal_svd(const arma::mat&, const arma::mat&, const std::vector<std::string>&) { LUMO_PENDING("orthogonal_svd"); }
RotationResult means_rotation(const arma::mat&, const std::vector<GroupPair>&) { LUMO_PENDING("means_rotation"); }

}  // namespace lumo
