// The bindings of the node weights, fits, centroids and moves (docs/node-positions.md).
#include "module/bindings.hpp"

#include "nodes/node_fit.hpp"

#include <optional>
#include <stdexcept>

namespace zelm_module {

namespace {

// The four results of a fit, written in place by the core.
struct FitBuffers {
  // With 5 units, 3 codes and 2 dimensions, nodes is 3 x 2, centroids 5 x 2 and weights 5 x 3;
  // points takes whatever shape the caller gives, which in fit is that of the input points.
  FitBuffers(std::size_t units, std::size_t codes, std::size_t dims, std::size_t point_rows,
             std::size_t point_cols)
      : nodes(codes, dims), centroids(units, dims), weights(units, codes),
        points(point_rows, point_cols) {}
  ResultBuffer nodes, centroids, weights, points;
};

// The common road of the three fits: both arrays read in place; the fit
// planned (its checks and sizes), its four results allocated, then fitted
// without the lock straight into them. A non-finite input comes before
// every error of those steps, MemoryError included (lumo::finite_first).
nb::dict fit(const char* fn, const InMat& line_weights, const char* lw_name,
             const InMat& points, const char* points_name, int num_dims, bool combine_pairs,
             const lumo::LayoutChoice& choice) {
  // Transposed views: a unit's row of the array is a column here, so n_cols counts units and
  // n_rows connections. They borrow the arrays' memory, so the arrays must outlive the fit.
  const arma::mat lw = view_transposed(line_weights);
  const arma::mat pts = view_transposed(points);
  // Empty at first because the sizes are known only once the plan exists. It may still be empty
  // when an input is not finite, so nothing may read it before the two require_finite calls below.
  std::optional<FitBuffers> out;
  const lumo::FiniteInputs finite = lumo::finite_first(lw, &pts, [&] {
    // Planned before anything is allocated: layout.n_codes and result_dims from the plan size the
    // buffers.
    const lumo::NodeFitPlan plan =
        lumo::plan_node_fit(fn, lw, pts, num_dims, combine_pairs, choice);
    out.emplace(line_weights.shape(0), plan.layout.n_codes, plan.result_dims,
                points.shape(0), points.shape(1));
    // Only views, the plan and buffers that already exist are used in here, so no Python object is
    // touched while the lock is released. What fit_nodes returns tells which inputs were finite
    // and goes out through finite_first.
    return without_lock([&] {
      return lumo::fit_nodes(plan, lw, pts,
                             {out->nodes.transposed(), out->centroids.transposed(),
                              out->weights.transposed(), out->points.transposed()});
    });
  });
  // Line weights are tested first, so when both inputs are bad the error names them and not the
  // points.
  require_finite(finite.line_weights, lw_name);
  require_finite(finite.points, points_name);
  nb::dict d;
  // Back under the lock: each buffer gives up its array once, and out is not used again.
  d["nodes"] = out->nodes.release();
  d["centroids"] = out->centroids.release();
  d["weights"] = out->weights.release();
  d["points"] = out->points.release();
  return d;
}

// Fields not set here keep their defaults; the key lists and n_codes matter to the by_key kind,
// which node_positions_by_key fills in itself.
lumo::LayoutChoice directed_choice(double self_weight) {
  lumo::LayoutChoice choice;
  choice.kind = lumo::LayoutChoice::Kind::directed;
  choice.self_weight = self_weight;
  return choice;
}

// Shared by both directed bindings, which differ only in combine_pairs; the function name handed
// to fit is the same for either.
nb::dict directed_positions(const InMat& line_weights, const InMat& points, int num_dims,
                            bool combine_pairs, double self_weight) {
  return fit("directed_node_positions", line_weights, "line_weights", points, "points",
             num_dims, combine_pairs, directed_choice(self_weight));
}

// Must run before moved_nodes, which casts the indices to an unsigned type: -1 would turn into a
// huge index there. 0 passes, and no upper bound is tested here.
void require_dims(int dim_x, int dim_y) {
  if (dim_x < 0 || dim_y < 0)
    throw std::invalid_argument("move_nodes_to_unit_circle: dimension indices must be >= 0");
}

// The centroids of `nodes` for line weights read in place: their array
// allocated, then written without the lock by `centroids` (one of the
// core's centroid functions, named fn). A non-finite input comes before a
// MemoryError of the allocation too.
template <typename Centroids>
OutMat centroids_of(const char* fn, const InMat& line_weights, const arma::mat& lw,
                    const arma::mat& nodes, Centroids centroids) {
  std::optional<ResultBuffer> out;
  const lumo::FiniteInputs finite = lumo::finite_first(lw, &nodes, [&] {
    // One row per unit and one column per dimension. Unlike lw, nodes is not transposed, so its
    // n_cols is the number of dimensions.
    out.emplace(line_weights.shape(0), nodes.n_cols);
    without_lock([&] { centroids(lw, nodes, out->transposed()); });
    // The centroid functions write to their out argument and return nothing, so a default value
    // fills the result type that finite_first expects.
    return lumo::FiniteInputs{};
  });
  // One error covers both inputs, without saying which was bad. It has to come before release,
  // since out may be empty by then.
  if (!finite.all()) lumo::throw_not_finite(fn);
  return out->release();
}

// The common road of both unit-circle moves: move the nodes (a few rows:
// with the lock, so that their errors come before the storage's), then
// the centroids of the moved nodes, by the given core function, after the
// checks that come before its finite test.
template <typename Checks, typename Centroids>
nb::dict moved_nodes(const char* fn, const InMat& line_weights, const InMat& nodes, int dim_x,
                     int dim_y, lumo::UnitCircleMode mode, Checks checks, Centroids centroids) {
  // Nodes keep one code per row, while lw holds one unit per column; the checks and core functions
  // below rely on this difference.
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = view_transposed(line_weights);
  const arma::mat moved = lumo::unit_circle_nodes(n, static_cast<arma::uword>(dim_x),
                                                  static_cast<arma::uword>(dim_y), mode);
  checks(lw, moved);
  // Uses the moved nodes, not n, so the two results returned belong together.
  OutMat c = centroids_of(fn, line_weights, lw, moved, centroids);
  nb::dict d;
  d["nodes"] = to_numpy(moved);
  d["centroids"] = std::move(c);
  return d;
}

}  // namespace

nb::dict node_positions(const InMat& adj_mats, const InMat& t, int num_dims) {
  return fit("node_positions", adj_mats, "adj_mats", t, "t", num_dims, false,
             lumo::LayoutChoice{});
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
  // Indices are checked before the mode is parsed, so a call with both wrong reports the index.
  require_dims(dim_x, dim_y);
  const lumo::UnitCircleMode m = lumo::unit_circle_mode(mode);
  // The name passed is that of the centroid step, because moved_nodes uses it only for the
  // non-finite error.
  return moved_nodes("node_centroids", line_weights, nodes, dim_x, dim_y, m,
                     [&](const arma::mat& lw, const arma::mat& moved) {
                       lumo::require_centroid_columns(lw.n_rows, moved.n_rows, directed);
                     },
                     [&](const arma::mat& lw, const arma::mat& moved, arma::mat& out) {
                       lumo::node_centroids(lw, moved, directed, self_weight, out);
                     });
}

OutMat node_weights_by_key(const InMat& line_weights, const IndexList& from_,
                           const IndexList& to, int n_codes,
                           double self_weight) {
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat lw = view_transposed(line_weights);
  // Built with the lock held and before the allocation, so a key that does not fit the line
  // weights fails without a result array being made. The width then comes from the layout, not
  // from the n_codes argument.
  const lumo::NodeLayout layout = lumo::key_layout(lw.n_rows, key, n_codes, self_weight);
  ResultBuffer out(line_weights.shape(0), layout.n_codes);
  without_lock([&] { lumo::node_weights(lw, layout, out.transposed()); });
  return out.release();
}

nb::dict node_positions_by_key(const InMat& line_weights, const InMat& points,
                               int num_dims, const IndexList& from_,
                               const IndexList& to, int n_codes,
                               double self_weight) {
  // The lists travel inside the choice instead of becoming a ConnectionKey here. They are thus
  // first examined in the plan, inside finite_first, where a non-finite input takes precedence
  // over their errors.
  lumo::LayoutChoice choice;
  choice.kind = lumo::LayoutChoice::Kind::by_key;
  choice.from = from_;
  choice.to = to;
  choice.n_codes = n_codes;
  choice.self_weight = self_weight;
  return fit("node_positions_by_key", line_weights, "line_weights", points, "points",
             num_dims, false, choice);
}

OutMat node_centroids_by_key(const InMat& line_weights, const InMat& nodes,
                             const IndexList& from_,
                             const IndexList& to, double self_weight) {
  // Formed outside finite_first, so an error in the key comes before the non-finite one, the
  // reverse of node_positions_by_key.
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const arma::mat n = to_mat(nodes);
  const arma::mat lw = view_transposed(line_weights);
  return centroids_of("node_centroids_by_key", line_weights, lw, n,
                      [&](const arma::mat& l, const arma::mat& nd, arma::mat& out) {
                        lumo::node_centroids_by_key(l, nd, key, self_weight, out);
                      });
}

nb::dict move_nodes_to_unit_circle_by_key(const InMat& line_weights,
                                          const InMat& nodes, int dim_x, int dim_y,
                                          const std::string& mode,
                                          const IndexList& from_,
                                          const IndexList& to,
                                          double self_weight) {
  require_dims(dim_x, dim_y);
  const lumo::ConnectionKey key = lumo::connection_key(from_, to);
  const lumo::UnitCircleMode m = lumo::unit_circle_mode(mode);
  // The checks step is empty here; the key, already built above, reaches the core through the
  // second lambda. Both lambdas run before this call returns, so capturing by reference is enough.
  return moved_nodes("node_centroids_by_key", line_weights, nodes, dim_x, dim_y, m,
                     [](const arma::mat&, const arma::mat&) {},
                     [&](const arma::mat& lw, const arma::mat& moved, arma::mat& out) {
                       lumo::node_centroids_by_key(lw, moved, key, self_weight, out);
                     });
}

}  // namespace zelm_module
