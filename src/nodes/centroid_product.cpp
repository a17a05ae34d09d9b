// The centroids' product W * nodes, written block of units by block
// (see centroid_product.hpp).
#include "nodes/centroid_product.hpp"

#include "common/gemm.hpp"

#include <algorithm>
#include <stdexcept>

namespace lumo {

void write_centroids(const arma::mat& nodes_t, const arma::mat& weights_t, arma::uword u0,
                     arma::uword len, arma::mat& centroids_t) {
  const arma::uword dims = nodes_t.n_rows, codes = nodes_t.n_cols;
  if (weights_t.n_rows != codes || centroids_t.n_rows != dims ||
      weights_t.n_cols != centroids_t.n_cols || u0 + len > weights_t.n_cols)
    throw std::logic_error("write_centroids: a block outside its matrices");
  if (dims == 0 || len == 0) return;
  if (codes == 0) {  // no node: every centroid at the origin
    std::fill_n(centroids_t.colptr(u0), dims * len, 0.0);
    return;
  }
  // Blocks of 32 units; 256 measured the same within 4% (python
  // bench/compare_builds.py --only node, a build with 256 against this
  // one, both ways round).
  constexpr arma::uword block = 32;
  for (arma::uword b0 = u0; b0 < u0 + len; b0 += block)
    gemm(false, false, dims, std::min(block, u0 + len - b0), codes, 1.0, nodes_t.memptr(), dims,
         weights_t.colptr(b0), codes, 0.0, centroids_t.colptr(b0), dims);
}

}  // namespace lumo
