// Placeholders until the generalized means rotation lands; each throws.
#include <lumo/lumo.hpp>

#include <stdexcept>

namespace lumo {

// Every entry point of this rotation, from its lasso and scatter helpers to the full rotation,
// ends in a throw that names the function called. The throw also lets the bodies go without a
// return value. The type is std::logic_error, so a handler for std::runtime_error, which the other
// rotations throw on bad arguments, does not catch it.
#define LUMO_PENDING(name) throw std::logic_error(name ": not implemented yet")

arma::mat standardized_gram(const arma::mat&, const arma::mat&, const arma::rowvec&, const arma::rowvec&, const arma::uvec&, const arma::uvec&, const arma::uvec&) { LUMO_PENDING("standardized_gram"); }
LassoProblem make_lasso_problem(const arma::mat&, const arma::mat&, const arma::vec&, double) { LUMO_PENDING("make_lasso_problem"); }
arma::mat pivoted_cholesky_solve(const arma::mat&, const arma::mat&, double) { LUMO_PENDING("pivoted_cholesky_solve"); }
arma::vec coordinate_descent(const arma::mat&, const arma::vec&, const arma::vec&, const arma::vec&, int, double, double, double) { LUMO_PENDING("coordinate_descent"); }
// The writable matrix is left as the caller passed it, because the throw comes before any write.
arma::mat lasso_solve(const LassoProblem&, arma::uword, arma::mat&, int, double, double) { LUMO_PENDING("lasso_solve"); }
arma::mat lasso_target_effect(const arma::mat&, const arma::mat&, const arma::uvec&, const arma::vec&, int, double, int) { LUMO_PENDING("lasso_target_effect"); }
arma::mat group_scatter(const arma::mat&, const arma::uvec&, std::int64_t) { LUMO_PENDING("group_scatter"); }
arma::vec gmr_direction(const arma::mat&, const arma::vec&, bool, std::int64_t) { LUMO_PENDING("gmr_direction"); }
arma::vec gmr_axis(const arma::mat&, const arma::mat&, const arma::vec&, const arma::uvec&, bool, std::int64_t, const arma::uvec&, int, int, double) { LUMO_PENDING("gmr_axis"); }
// No setting is checked first, so even a default configuration throws.
RotationResult generalized_means_rotation(const arma::mat&, const GmrConfig&) { LUMO_PENDING("generalized_means_rotation"); }

}  // namespace lumo
