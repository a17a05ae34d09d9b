#include "module/bindings.hpp"

#include <stdexcept>

namespace zelm_module {

nb::dict node_positions(const InMat& adj_mats, const InMat& t, int num_dims) {
  bool lw_finite = false, pts_finite = false;
  const arma::mat lw = to_mat(adj_mats, &lw_finite);
  const arma::mat pts = to_mat(t, &pts_finite);
  require_finite(lw_finite, "adj_mats");
  require_finite(pts_finite, "t");
  return to_dict(lumo::node_positions(lw, pts, num_dims));
}

namespace {

nb::dict directed_positions(const InMat& line_weights, const InMat& points,
                            int num_dims, bool combine_pairs, double self_weight) {
  bool lw_finite = false, pts_finite = false;
  const arma::mat lw = to_mat(line_weights, &lw_finite);
  const arma::mat pts = to_mat(points, &pts_finite);
  require_finite(lw_finite, "line_weights");
  require_finite(pts_finite, "points");
  return to_dict(lumo::directed_node_positions(lw, pts, num_dims, combine_pairs, self_weight));
}

void require_dims(int dim_x, int dim_y) {
  if (dim_x < 0 || dim_y < 0)
    throw std::invalid_argument("move_nodes_to_unit_circle: dimension indices must be >= 0");
}

// The common tail of both unit-circle moves: convert, move the nodes, and
// recompute the centroids with the given core function.
template <typename Centroids>
nb::dict moved_nodes(const InMat& line_weights, const InMat& nodes, int dim_x, int dim_y,
                     lumo::UnitCircleMode mode, Centroids centroids) {
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = to_mat(line_weights);
  lumo::MovedNodes out;
  out.nodes = lumo::unit_circle_nodes(n, static_cast<arma::uword>(dim_x),
                                      static_cast<arma::uword>(dim_y), mode);
  out.centroids = centroids(lw, out.nodes);
  return to_dict(out);
}

}  // namespace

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
                     [&](const arma::mat& lw, const arma::mat& moved) {
                       return lumo::node_centroids(lw, moved, directed, self_weight);
                     });
}

OutMat node_weights_by_key(const InMat& line_weights, const std::vector<int>& from_,
                           const std::vector<int>& to, int n_codes,
                           double self_weight) {
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat lw = to_mat(line_weights);
  return to_numpy(lumo::node_weights_by_key(lw, key, n_codes, self_weight));
}

nb::dict node_positions_by_key(const InMat& line_weights, const InMat& points,
                               int num_dims, const std::vector<int>& from_,
                               const std::vector<int>& to, int n_codes,
                               double self_weight) {
  bool lw_finite = false, pts_finite = false;
  const arma::mat lw = to_mat(line_weights, &lw_finite);
  const arma::mat pts = to_mat(points, &pts_finite);
  require_finite(lw_finite, "line_weights");
  require_finite(pts_finite, "points");
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  return to_dict(lumo::node_positions_by_key(lw, pts, num_dims, key, n_codes, self_weight));
}

OutMat node_centroids_by_key(const InMat& line_weights, const InMat& nodes,
                             const std::vector<int>& from_,
                             const std::vector<int>& to, double self_weight) {
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = to_mat(line_weights);
  return to_numpy(lumo::node_centroids_by_key(lw, n, key, self_weight));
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
                     [&](const arma::mat& lw, const arma::mat& moved) {
                       return lumo::node_centroids_by_key(lw, moved, key, self_weight);
                     });
}

}  // namespace zelm_module
