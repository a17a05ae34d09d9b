#include <lumo/lumo.hpp>

#include <utility>

namespace lumo {

namespace {

// data - data * axis * axis^T, associated through the smaller intermediate
// as Armadillo's triple product does: (data * axis) * axis^T when
// n <= q^2 (q the axis length), data * (axis * axis^T) otherwise. The axis
// is used as given. In the usual first case the n x p outer product is
// never formed: each element becomes data(i,j) - w[i] * axis[j] with
// w = data * axis, the same single rounding as the outer product followed
// by the subtraction, in one pass that can write over its input.
bool deflate_rank_one(const arma::mat& data, const arma::vec& axis, arma::mat& out) {
  const arma::uword n = data.n_rows, p = data.n_cols, q = axis.n_elem;
  if (n > q * q) return false;
  const arma::vec w = data * axis;  // Armadillo's size error on a bad axis
  if (&out != &data) out.set_size(n, p);
  if (out.is_empty()) return true;  // no storage to point into
  // the product above proved w.n_elem == n and axis.n_elem == p, so every
  // unchecked index below is in range
  const double* wv = w.memptr();
  for (arma::uword j = 0; j < p; ++j) {
    const double aj = axis[j];
    const double* x = data.colptr(j);
    double* o = out.colptr(j);
    for (arma::uword i = 0; i < n; ++i) o[i] = x[i] - wv[i] * aj;
  }
  return true;
}

}  // namespace

arma::mat deflate(const arma::mat& data, const arma::vec& axis) {
  arma::mat out;
  if (!deflate_rank_one(data, axis, out)) out = data - data * (axis * axis.t());
  return out;
}

arma::mat deflate(arma::mat&& data, const arma::vec& axis) {
  if (!deflate_rank_one(data, axis, data)) data = data - data * (axis * axis.t());
  return std::move(data);
}

}  // namespace lumo
