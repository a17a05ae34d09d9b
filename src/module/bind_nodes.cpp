#include "module/bindings.hpp"

#include "common/transpose_copy.hpp"

#include <stdexcept>

namespace zelm_module {

namespace {

// The common path of the three fits: both arrays read in place and tested
// for finite values (line weights first, the message naming the
// argument), the layout of the node weights (with its checks), the
// fitted dimensions, then the fit written straight into the four arrays
// of the result dict.
template <typename LayoutOf>
nb::dict fit(const char* fn, const InMat& line_weights, const char* lw_name,
             const InMat& points, const char* points_name, int num_dims, bool combine_pairs,
             LayoutOf layout_of) {
  const arma::mat lw = view_transposed(line_weights);
  const arma::mat pts = view_transposed(points);
  // the points are returned whole: copied, and tested on the way
  ResultBuffer points_copy(points.shape(0), points.shape(1));
  const bool points_finite =
      lumo::finite_copy(pts.memptr(), points_copy.transposed().memptr(), pts.n_elem);
  require_finite(lumo::finite_copy(lw.memptr(), nullptr, lw.n_elem), lw_name);
  require_finite(points_finite, points_name);
  const lumo::NodeLayout layout = layout_of(lw);
  const arma::uword dims = lumo::fitted_dims(fn, num_dims, lw, pts, combine_pairs);
  const std::size_t units = line_weights.shape(0);
  ResultBuffer nodes(layout.n_codes, dims), centroids(units, dims),
      weights(units, layout.n_codes);
  lumo::fit_nodes(lw, pts, num_dims, layout, combine_pairs,
                  {nodes.transposed(), centroids.transposed(), weights.transposed()});
  nb::dict d;
  d["nodes"] = nodes.release();
  d["centroids"] = centroids.release();
  d["weights"] = weights.release();
  d["points"] = points_copy.release();
  return d;
}

nb::dict directed_positions(const InMat& line_weights, const InMat& points, int num_dims,
                            bool combine_pairs, double self_weight) {
  return fit("directed_node_positions", line_weights, "line_weights", points, "points",
             num_dims, combine_pairs, [&](const arma::mat& lw) {
               return lumo::directed_layout(lw.n_rows, self_weight);
             });
}

void require_dims(int dim_x, int dim_y) {
  if (dim_x < 0 || dim_y < 0)
    throw std::invalid_argument("move_nodes_to_unit_circle: dimension indices must be >= 0");
}

// The common tail of both unit-circle moves: move the nodes, then write
// the centroids of the moved nodes, by the given core function, straight
// into their array.
template <typename Centroids>
nb::dict moved_nodes(const InMat& line_weights, const InMat& nodes, int dim_x, int dim_y,
                     lumo::UnitCircleMode mode, Centroids centroids) {
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = view_transposed(line_weights);
  const arma::mat moved = lumo::unit_circle_nodes(n, static_cast<arma::uword>(dim_x),
                                                  static_cast<arma::uword>(dim_y), mode);
  ResultBuffer out(line_weights.shape(0), moved.n_cols);
  centroids(lw, moved, out.transposed());
  nb::dict d;
  d["nodes"] = to_numpy(moved);
  d["centroids"] = out.release();
  return d;
}

}  // namespace

nb::dict node_positions(const InMat& adj_mats, const InMat& t, int num_dims) {
  return fit("node_positions", adj_mats, "adj_mats", t, "t", num_dims, false,
             [](const arma::mat& lw) { return lumo::undirected_layout(lw.n_rows); });
}

nb::dict directed_node_positions(const InMat& line_weights, const InMat& points,
                                 int num_dims, double self_weight) {
  return directed_positions(line_weights, points, num_dims, false, self_weight);
}

nb::dict directed_node_positions_combine_pairs(const InMat& line_weights,
                                               const InMat& points, int num_dims,
                                               double self_weight) {
  return directed_positions(line_weights, points, num_dims, true, self_weight);
}

nb::dict move_nodes_to_unit_circle(const InMat& line_weights, const InMat& nodes,
                                   int dim_x, int dim_y, const std::string& mode,
                                   bool directed, double self_weight) {
  require_dims(dim_x, dim_y);
  const lumo::UnitCircleMode m = lumo::unit_circle_mode(mode);
  return moved_nodes(line_weights, nodes, dim_x, dim_y, m,
                     [&](const arma::mat& lw, const arma::mat& moved, arma::mat& out) {
                       lumo::node_centroids(lw, moved, directed, self_weight, out);
                     });
}

OutMat node_weights_by_key(const InMat& line_weights, const std::vector<int>& from_,
                           const std::vector<int>& to, int n_codes,
                           double self_weight) {
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat lw = view_transposed(line_weights);
  const lumo::NodeLayout layout = lumo::key_layout(lw.n_rows, key, n_codes, self_weight);
  ResultBuffer out(line_weights.shape(0), layout.n_codes);
  lumo::node_weights(lw, layout, out.transposed());
  return out.release();
}

nb::dict node_positions_by_key(const InMat& line_weights, const InMat& points,
                               int num_dims, const std::vector<int>& from_,
                               const std::vector<int>& to, int n_codes,
                               double self_weight) {
  return fit("node_positions_by_key", line_weights, "line_weights", points, "points",
             num_dims, false, [&](const arma::mat& lw) {
               const lumo::ConnectionKey key = lumo::connection_key(from_, to);
               return lumo::key_layout(lw.n_rows, key, n_codes, self_weight);
             });
}

OutMat node_centroids_by_key(const InMat& line_weights, const InMat& nodes,
                             const std::vector<int>& from_,
                             const std::vector<int>& to, double self_weight) {
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = view_transposed(line_weights);
  ResultBuffer out(line_weights.shape(0), n.n_cols);
  lumo::node_centroids_by_key(lw, n, key, self_weight, out.transposed());
  return out.release();
}

nb::dict move_nodes_to_unit_circle_by_key(const InMat& line_weights,
                                          const InMat& nodes, int dim_x, int dim_y,
                                          const std::string& mode,
                                          const std::vector<int>& from_,
                                          const std::vector<int>& to,
                                          double self_weight) {
  require_dims(dim_x, dim_y);
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const lumo::UnitCircleMode m = lumo::unit_circle_mode(mode);
  return moved_nodes(line_weights, nodes, dim_x, dim_y, m,
                     [&](const arma::mat& lw, const arma::mat& moved, arma::mat& out) {
                       lumo::node_centroids_by_key(lw, moved, key, self_weight, out);
                     });
}

}  // namespace zelm_module
