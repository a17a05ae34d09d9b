// The SVD rotation orthogonal to given axes (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include "rotations/axis_labels.hpp"

#include <stdexcept>

namespace lumo {

RotationResult orthogonal_svd(const arma::mat& data, const arma::mat& weights,
                              const std::vector<std::string>& named_labels) {
  const arma::uword p = weights.n_rows, k = weights.n_cols;
  if (data.n_cols != p)
    throw std::runtime_error("orthogonal_svd: data.n_cols must equal weights.n_rows");
  if (named_labels.size() != k)
    throw std::runtime_error(
        "orthogonal_svd: named_labels.size() must equal weights.n_cols");
  if (k == 0) return zelm_svd(data);
  // Q and the rotation are p x p, however few named axes there are.
  require_allocatable(p, p, 3);

  // Householder QR with the complete p x p orthogonal factor: its first k
  // columns span the named axes, the rest span their complement. A failed
  // factorisation leaves Q empty, and the column copy below reports it.
  arma::mat Q, R;
  arma::qr(Q, R, weights);
  R.reset();

  RotationResult out;
  out.rotation.zeros(p, p);
  out.eigenvalues.zeros(p);
  // more named axes than dimensions fails here with Armadillo's bounds error
  out.rotation.cols(0, k - 1) = Q.cols(0, k - 1);

  if (k < p) {
    const auto Q2 = Q.cols(k, p - 1);
    // the projected data are factorised in their own storage
    const RotationResult inner = zelm_svd(arma::mat(data * Q2));
    out.rotation.cols(k, p - 1) = Q2 * inner.rotation;
    out.eigenvalues.subvec(k, p - 1) = inner.eigenvalues;
  }

  out.column_names = svd_labels(named_labels, p);
  return out;
}

}  // namespace lumo
