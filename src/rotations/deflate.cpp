#include <lumo/lumo.hpp>

namespace lumo {

arma::mat deflate(const arma::mat& data, const arma::vec& axis) {
  // data - data * axis * axis^T; Armadillo associates the triple product
  // with the smaller intermediate. The axis is used as given.
  return data - data * axis * axis.t();
}

}  // namespace lumo
