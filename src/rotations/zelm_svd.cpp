// The SVD rotation (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include "rotations/axis_labels.hpp"

#include <stdexcept>

namespace lumo {

RotationResult zelm_svd(const arma::mat& points) {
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

  // Only V and s are reported, so the n x n left factor of a full SVD is
  // never formed: with n >= p the economical divide-and-conquer SVD (dgesdd,
  // job "S") already yields the complete p x p V; with n < p the full SVD is
  // needed to complete V to an orthonormal basis, and its U is only n x n.
  arma::mat U, V;
  arma::vec s;
  const bool ok = (n >= p) ? arma::svd_econ(U, s, V, points, "both", "dc")
                           : arma::svd(U, s, V, points, "dc");
  if (!ok) {
    // a failed decomposition gives an empty rotation, not an error
    out.rotation.reset();
    return out;
  }
  U.reset();

  const double divisor = (n > 1) ? static_cast<double>(n - 1) : 1.0;
  const arma::uword m = std::min<arma::uword>(s.n_elem, p);
  for (arma::uword j = 0; j < m; ++j) out.eigenvalues[j] = s[j] * s[j] / divisor;
  out.rotation = std::move(V);
  return out;
}

}  // namespace lumo
