// The module's bindings. Every call travels one road: convert and check
// the arguments with the interpreter lock held (index and mask parsing,
// the finite tests), ask the core for the result's shape, allocate the
// result buffers, let the lock go while the core computes, take it back
// and hand the results to Python. No computing here.
#pragma once

#include "module/convert.hpp"
#include "module/interpreter_lock.hpp"
#include "module/sequences.hpp"

namespace zelm_module {

// layout and accumulation
nb::tuple undirected_connection_key(int n_codes, bool diagonal);
nb::tuple directed_connection_key(int n_codes);
OutMat accumulate_stanza(const InMat& codes, int window_back, int window_forward,
                         bool binary, bool ordered);

// nodes
nb::dict node_positions(const InMat& adj_mats, const InMat& t, int num_dims);
nb::dict directed_node_positions(const InMat& line_weights, const InMat& points,
                                 int num_dims, double self_weight);
nb::dict directed_node_positions_combine_pairs(const InMat& line_weights,
                                               const InMat& points, int num_dims,
                                               double self_weight);
nb::dict move_nodes_to_unit_circle(const InMat& line_weights, const InMat& nodes,
                                   int dim_x, int dim_y, const std::string& mode,
                                   bool directed, double self_weight);
OutMat node_weights_by_key(const InMat& line_weights, const IndexList& from_,
                           const IndexList& to, int n_codes,
                           double self_weight);
nb::dict node_positions_by_key(const InMat& line_weights, const InMat& points,
                               int num_dims, const IndexList& from_,
                               const IndexList& to, int n_codes,
                               double self_weight);
OutMat node_centroids_by_key(const InMat& line_weights, const InMat& nodes,
                             const IndexList& from_,
                             const IndexList& to, double self_weight);
nb::dict move_nodes_to_unit_circle_by_key(const InMat& line_weights,
                                          const InMat& nodes, int dim_x, int dim_y,
                                          const std::string& mode,
                                          const IndexList& from_,
                                          const IndexList& to,
                                          double self_weight);

// rotations
nb::dict zelm_svd(const InMat& points);
OutMat deflate(const InMat& data, const InVec& axis);
nb::dict orthogonal_svd(const InMat& data, const InMat& weights,
                        const std::vector<std::string>& named_labels);
nb::dict complete_rotation(const InMat& data, const InMat& named_axes,
                           const std::vector<std::string>& named_labels);
nb::dict means_rotation(const InMat& points, const nb::list& group_pairs);
nb::dict generalized_means_rotation(
    const InMat& V, const InMat& x_model, const InVec& x_target,
    const IndexSequence& x1_cols, bool x_categorical, int x_n_groups,
    const IndexSequence& x_subset, bool has_y, const InMat& y_model,
    const InVec& y_target, const IndexSequence& y1_cols, bool y_categorical,
    int y_n_groups, int n_lambda, int k_folds, double lasso_eps);

// statistics
OutMat zelm_correlation(const InMat& points, const InMat& centroids,
                        double conf_level);
nb::dict ccd_window(const nb::list& conversations, int max_window, int min_overlap);

}  // namespace zelm_module
