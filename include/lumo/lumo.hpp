// lumo: the numerical core of libzelm.
//
// Free functions over Armadillo matrices; no Python types. Every function
// is pure, returns its result by value (accumulate_stanza fills the result
// matrix it is given), and reports bad input by throwing
// std::invalid_argument or std::runtime_error with a message that begins
// with the function's name. Armadillo's own errors and warnings pass
// through untouched.
#pragma once

#include <armadillo>

#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

// ---------------------------------------------------------------- records

// Codes joined by every connection column: column k joins from[k] and to[k].
struct ConnectionKey {
  arma::uvec from;
  arma::uvec to;
};

// Which codes each line-weight column counts toward: column k toward
// key.from[k] and key.to[k], pair_factor times each, or self_factor times
// when it is a self-connection (from[k] == to[k]).
struct NodeLayout {
  ConnectionKey key;
  arma::uword n_codes = 0;
  double pair_factor = 1.0;
  double self_factor = 1.0;
};

// Where a fit writes its results, transposed (see the node functions).
struct NodeFitOutput {
  arma::mat& nodes_t;      // dims x n_codes
  arma::mat& centroids_t;  // dims x n_units: the transpose of weights * nodes
  arma::mat& weights_t;    // n_codes x n_units: the node weights of the fit
};

// Result of every rotation: column j of `rotation` is axis j.
struct RotationResult {
  arma::mat rotation;                     // p x p
  arma::vec eigenvalues;                  // p
  std::vector<std::string> column_names;  // p labels, e.g. "SVD1"
};

// One pair of groups of the means rotation (0-based row indices).
struct GroupPair {
  arma::uvec a;
  arma::uvec b;
};

enum class UnitCircleMode { equal = 0, radial = 1 };

// Everything of the generalized means rotation besides the points.
struct GmrConfig {
  arma::mat x_model;
  arma::vec x_target;
  arma::uvec x1_cols;
  bool x_categorical = false;
  std::int64_t x_n_groups = 0;
  arma::uvec x_subset;
  bool has_y = false;
  arma::mat y_model;
  arma::vec y_target;
  arma::uvec y1_cols;
  bool y_categorical = false;
  std::int64_t y_n_groups = 0;
  int n_lambda = 50;
  int k_folds = 5;
  double lasso_eps = 0.01;
};

// Lasso problem reduced to its shrunk columns (free columns eliminated).
struct LassoProblem {
  arma::uvec shrunk;         // positions with weight >= 1e-12, ascending
  arma::uvec free;           // positions with weight < 1e-12, ascending
  arma::mat gram;            // s x s reduced Gram matrix
  arma::mat cross;           // s x q reduced cross-products
  arma::mat free_map;        // u x s: free = free_base - free_map * shrunk
  arma::mat free_base;       // u x q
  arma::vec shrunk_weights;  // s
  double n_obs = 0.0;
};

// Result of the conversation window statistic.
struct CcdWindow {
  int window_size = 1;
  int peak_lag = 0;
  arma::vec lag;
  arma::vec frob;
  arma::vec frob_sq_unbiased;
  arma::vec frob_unbiased_signed;
  arma::vec total_weight;
};

// ------------------------------------------------ layout and accumulation

// Key of the undirected layout: pair i < j at column j(j-1)/2 + i, or with
// `diagonal` the pairs i <= j at column j(j+1)/2 + i.
// Throws std::invalid_argument when n_codes < 0 or the column count does
// not fit in 31 bits.
ConnectionKey undirected_connection_key(int n_codes, bool diagonal);

// Key of the ordered layout: column j*n + i is ground i -> response j.
// Throws std::invalid_argument when n_codes < 0 or n^2 does not fit in 31 bits.
ConnectionKey directed_connection_key(int n_codes);

// The column counts of the two keys, with their functions' checks.
arma::uword undirected_key_columns(int n_codes, bool diagonal);
arma::uword directed_key_columns(int n_codes);

// The two keys written in place into `from` and `to`, which must each hold
// exactly the key's column count (std::invalid_argument otherwise).
void fill_undirected_connection_key(int n_codes, bool diagonal, arma::uvec& from,
                                    arma::uvec& to);
void fill_directed_connection_key(int n_codes, arma::uvec& from, arma::uvec& to);

// Key from caller-given index lists, in list order.
// Throws std::invalid_argument "from and to must have the same length" and
// "key indices must be >= 0".
ConnectionKey connection_key(const std::vector<int>& from,
                             const std::vector<int>& to);

// Columns of the stanza accumulation of `n_codes` codes: n(n-1)/2, or n^2
// with `ordered`. Checks the arguments as accumulate_stanza does and throws
// its messages in the same order, then std::bad_alloc when an n_lines x
// columns result cannot fit in memory.
arma::uword stanza_columns(arma::uword n_lines, arma::uword n_codes, int window_back,
                           int window_forward, bool ordered);

// Stanza-window co-occurrence counts, one result row per line, in the
// undirected layout (n(n-1)/2 columns) or, with `ordered`, the ordered
// layout (n^2 columns). window_back 2147483647 / window_forward 2147483647
// mean unbounded. `lines` is the code table with one line per column
// (n_codes x n_lines: a row-major table read in place); `result` must be
// columns x n_lines and receives result row i as its column i (a row-major
// result written in place). Every window sum is a plain sum of the window's
// lines. Throws std::invalid_argument for negative windows, a column count
// beyond 31 bits or a result of the wrong size.
void accumulate_stanza(const arma::mat& lines, int window_back, int window_forward,
                       bool binary, bool ordered, arma::mat& result);

// ------------------------------------------------------------------ nodes

// The node functions take row-major arrays as they come: an argument whose
// name ends in _t is the transpose of that array (line_weights_t: columns x
// units, points_t: point columns x units), read in place, and results are
// written transposed into caller storage of exactly their size, which
// fails with std::invalid_argument otherwise. Units are columns throughout.

// The layouts of the node weights, with the checks and messages of
// "undirected_node_weights: ..." (n(n-1)/2 columns), "directed_node_weights:
// ..." (n^2 columns, self_weight finite and >= 0) and "node_weights_by_key:
// ..." (a key of `columns` entries below n_codes).
NodeLayout undirected_layout(arma::uword columns);
NodeLayout directed_layout(arma::uword columns, double self_weight);
NodeLayout key_layout(arma::uword columns, const ConnectionKey& key, int n_codes,
                      double self_weight);

// L1-normalised node weights (rows of at most 0.0001 divided by 0.0001) of
// the line weights, into weights_t (n_codes x units).
void node_weights(const arma::mat& line_weights_t, const NodeLayout& layout,
                  arma::mat& weights_t);

// The dimensions a fit returns: num_dims, or the point columns when fewer
// (the fit then fails at the first missing column), except for combined
// pairs of no rows. Throws std::invalid_argument "<fn>: num_dims must be
// >= 0".
arma::uword fitted_dims(const char* fn, int num_dims, const arma::mat& line_weights_t,
                        const arma::mat& points_t, bool combine_pairs);

// Least-squares node positions: the node weights W of the layout; nodes
// minimising |W nodes - points(:, d)| for each d < num_dims, from the
// normal equations W^T W, factorised once for all dimensions (a singular
// system warns and takes the minimum-norm solution, dimension by
// dimension); centroids W nodes. With combine_pairs, rows 2k and 2k+1 of W
// and of the points are added before solving. The line weights and points
// must be finite (the caller tests them).
void fit_nodes(const arma::mat& line_weights_t, const arma::mat& points_t, int num_dims,
               const NodeLayout& layout, bool combine_pairs, NodeFitOutput out);

// Centroids (the transpose of W * nodes) of given nodes (n_codes x dims,
// as they come) into centroids_t (dims x units); W by key with n_codes =
// the rows of the nodes, or of the undirected or ordered layout.
void node_centroids_by_key(const arma::mat& line_weights_t, const arma::mat& nodes,
                           const ConnectionKey& key, double self_weight,
                           arma::mat& centroids_t);
void node_centroids(const arma::mat& line_weights_t, const arma::mat& nodes,
                    bool directed, double self_weight, arma::mat& centroids_t);

// "equal" or "radial"; anything else throws std::invalid_argument.
UnitCircleMode unit_circle_mode(const std::string& mode);

// Nodes moved onto the circle of radius max length in the (dim_x, dim_y)
// plane; the input is not modified.
arma::mat unit_circle_nodes(const arma::mat& nodes, arma::uword dim_x,
                            arma::uword dim_y, UnitCircleMode mode);

// -------------------------------------------------------------- rotations

// Right singular vectors of `points` (uncentred), eigenvalues s^2/(n-1).
RotationResult zelm_svd(const arma::mat& points);

// data - data * axis * axis^T.
arma::mat deflate(const arma::mat& data, const arma::vec& axis);
// The same, reusing the storage of a matrix the caller no longer needs.
arma::mat deflate(arma::mat&& data, const arma::vec& axis);
// The same for a row-major array read in place: data_t is its transpose
// (p x n); the transpose of the result is written into out_t (p x n).
void deflate_transposed(const arma::mat& data_t, const arma::vec& axis, arma::mat& out_t);

// Named axes orthonormalised by Householder QR, the rest from the SVD of
// the data projected onto their complement.
RotationResult orthogonal_svd(const arma::mat& data, const arma::mat& weights,
                              const std::vector<std::string>& named_labels);

// Named axes kept verbatim, the rest from the SVD of the data deflated by
// all named axes in parallel.
RotationResult complete_rotation(const arma::mat& data,
                                 const arma::mat& named_axes,
                                 const std::vector<std::string>& named_labels);

// Mean-difference axes of the group pairs on progressively deflated,
// column-centred data, finished by orthogonal_svd.
RotationResult means_rotation(const arma::mat& points,
                              const std::vector<GroupPair>& pairs);

// Z(rows,:)^T Z(rows,:) of the standardized columns, sparse columns
// accumulated from their non-zero raw entries.
arma::mat standardized_gram(const arma::mat& P, const arma::mat& Z,
                            const arma::rowvec& mu, const arma::rowvec& sd,
                            const arma::uvec& sparse_cols,
                            const arma::uvec& dense_cols,
                            const arma::uvec& rows);

// Eliminates the free columns (weight < 1e-12) of the Lasso problem.
LassoProblem make_lasso_problem(const arma::mat& G, const arma::mat& C,
                                const arma::vec& w, double n_obs);

// Solves A X = B for symmetric positive semi-definite A by a pivoted
// Cholesky factorisation; rows without a pivot get 0.
arma::mat pivoted_cholesky_solve(const arma::mat& A, const arma::mat& B,
                                 double tol);

// Cyclic coordinate descent in covariance form for one response column.
arma::vec coordinate_descent(const arma::mat& G, const arma::vec& c,
                             const arma::vec& w, const arma::vec& b0,
                             int max_iter, double n_obs, double lambda,
                             double tol);

// One lambda for every response column; B (s x q) is the warm start and
// is overwritten. Returns the p_k x q coefficients (standardized scale).
arma::mat lasso_solve(const LassoProblem& problem, arma::uword p_k,
                      arma::mat& B, int max_iter, double lambda, double tol);

// Part of `response` explained by the target columns of `model` after a
// cross-validated Lasso adjustment for the other columns.
arma::mat lasso_target_effect(const arma::mat& model, const arma::mat& response,
                              const arma::uvec& target_cols,
                              const arma::vec& shrink_weights, int n_lambda,
                              double lasso_eps, int k_folds);

// Between-group scatter matrix of the rows of `effect`.
arma::mat group_scatter(const arma::mat& effect, const arma::uvec& labels,
                        std::int64_t n_groups);

// Unit direction of a target effect for a numeric or categorical target.
arma::vec gmr_direction(const arma::mat& effect, const arma::vec& target,
                        bool categorical, std::int64_t n_groups);

// One generalized-means axis (unit norm).
arma::vec gmr_axis(const arma::mat& points, const arma::mat& model,
                   const arma::vec& target, const arma::uvec& target_cols,
                   bool categorical, std::int64_t n_groups,
                   const arma::uvec& subset, int n_lambda, int k_folds,
                   double lasso_eps);

// GMR1, then GMR2 or SVD2, completed by complete_rotation.
RotationResult generalized_means_rotation(const arma::mat& V,
                                          const GmrConfig& config);

// ------------------------------------------------------------- statistics

// Standard normal quantile by Acklam's rational approximation.
double normal_quantile(double p);

// Per dimension: Pearson r of pairwise point differences with pairwise
// centroid differences, and its Fisher-z interval (d x 3).
arma::mat zelm_correlation(const arma::mat& points, const arma::mat& centroids,
                           double conf_level);

// Pooled lagged cross-covariance norms over conversations and the window
// chosen from them.
CcdWindow ccd_window(const std::vector<arma::mat>& conversations,
                     int max_window, int min_overlap);

}  // namespace lumo
