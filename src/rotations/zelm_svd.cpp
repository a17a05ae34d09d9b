// The SVD rotation (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include "rotations/axis_labels.hpp"
#include "rotations/right_singular_vectors.hpp"

#include <stdexcept>
#include <utility>

namespace lumo {

namespace {

// Points is const arma::mat& or arma::mat&&, handed on as it came.
template <typename Points>
RotationResult svd_rotation(Points&& points) {
  if (!points.is_finite())
    throw std::invalid_argument("zelm_svd: input matrix must not contain NaN or Inf");

  const arma::uword n = points.n_rows, p = points.n_cols;
  // The p x p rotation (and the SVD's own p x p work) can dwarf the input:
  // a few columns' worth of zero rows ask for a p x p identity.
  require_allocatable(p, p, 3);
  RotationResult out;
  out.eigenvalues.zeros(p);
  out.column_names = svd_labels({}, p);

  if (n == 0 || p == 0) {
    out.rotation.eye(p, p);
    return out;
  }

  // Only V and s are reported, so no left factor is kept, and a tall
  // matrix's is never formed (see right_singular_vectors); with n < p the
  // full SVD completes V to an orthonormal basis.
  arma::mat V;
  arma::vec s;
  if (!right_singular_vectors(std::forward<Points>(points), s, V)) {
    // a failed decomposition gives an empty rotation, not an error
    out.rotation.reset();
    return out;
  }

  const double divisor = (n > 1) ? static_cast<double>(n - 1) : 1.0;
  const arma::uword m = std::min<arma::uword>(s.n_elem, p);
  for (arma::uword j = 0; j < m; ++j) out.eigenvalues[j] = s[j] * s[j] / divisor;
  out.rotation = std::move(V);
  return out;
}

}  // namespace

RotationResult zelm_svd(const arma::mat& points) { return svd_rotation(points); }

RotationResult zelm_svd(arma::mat&& points) { return svd_rotation(std::move(points)); }

}  // namespace lumo
