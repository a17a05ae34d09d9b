// lumo: the numerical core of libzelm.
//
// Free functions over Armadillo matrices; no Python types. Inputs are only
// read, except lasso_solve's warm start and the storage of a matrix handed
// over by rvalue. Most functions return their result by value; those that
// read arrays as they come (accumulate_stanza, fill_*_connection_key, the
// node weights, fits and centroids, deflate_transposed) write it into
// caller storage of exactly the result's size. Bad input is reported by
// throwing std::invalid_argument or std::runtime_error with a message that
// begins with the function's name, or, where the core checks ahead of the
// library, with the library's own error; Armadillo's other errors and
// warnings pass through untouched.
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
  arma::uvec shrunk;         // positions with weight >= free_weight_limit
                             // (src/gmr/constants.hpp), ascending
  arma::uvec free;           // positions with weight below it, ascending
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
//
// Column counts are 32-bit signed values throughout: a layout of more than
// 2147483647 columns is refused. std::bad_alloc (MemoryError) means that a
// result could never fit in this machine's memory and nothing was allocated.

// Key of the undirected layout: pair i < j at column j(j-1)/2 + i, or with
// `diagonal` the pairs i <= j at column j(j+1)/2 + i.
// n_codes: number of codes n.
// Throws std::invalid_argument "undirected_connection_key: n_codes must be
// >= 0, got N" and "undirected_connection_key: n_codes N gives C columns,
// more than 2147483647"; std::bad_alloc.
ConnectionKey undirected_connection_key(int n_codes, bool diagonal);

// Key of the ordered layout: column j*n + i is ground i -> response j
// (n^2 columns). Throws as undirected_connection_key, the messages naming
// directed_connection_key.
ConnectionKey directed_connection_key(int n_codes);

// The column counts of the two keys, with their functions' checks.
arma::uword undirected_key_columns(int n_codes, bool diagonal);
arma::uword directed_key_columns(int n_codes);

// The two keys written in place into `from` and `to`, which must each hold
// exactly the key's column count (std::invalid_argument otherwise).
void fill_undirected_connection_key(int n_codes, bool diagonal, arma::uvec& from,
                                    arma::uvec& to);
void fill_directed_connection_key(int n_codes, arma::uvec& from, arma::uvec& to);

// Key from caller-given index lists, column k joining from[k] and to[k].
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
// lines. For focal line i the window runs from line
// max(0, i - window_back + 1) to min(N - 1, i + window_forward); the row
// counts the co-occurrences of codes of the focal line with the window
// (undirected, also within the window) or, with `ordered`, ground codes
// before the focal line -> response codes on it; with `binary` every entry
// above 0 then becomes 1. The exact rule is in docs/layouts-and-accumulation.md.
// Throws std::invalid_argument "accumulate_stanza: window_back must be >= 0,
// got W" (likewise window_forward), "accumulate_stanza: N codes give C
// columns, more than 2147483647" and for a result of the wrong size;
// std::bad_alloc.
void accumulate_stanza(const arma::mat& lines, int window_back, int window_forward,
                       bool binary, bool ordered, arma::mat& result);

// A table of coded lines as the caller holds it, read in place: n_lines
// rows of n_codes values, row r at data + r * n_codes elements of `type`
// (boolean: one byte, any nonzero byte counting as 1).
enum class CodeType { float64, uint8, int8, boolean };
struct CodedLines {
  const void* data = nullptr;
  CodeType type = CodeType::float64;
  arma::uword n_lines = 0, n_codes = 0;
};

// One integer per line (a conversation or a unit), read in place: `size`
// values of 64 bits, or of 32 bits unless `wide`.
struct LineIntegers {
  const void* data = nullptr;
  bool wide = true;
  arma::uword size = 0;
};

// Columns of line_weights' table. Checks, in this order, that codes,
// conversation and unit have one entry per line, the windows and the
// column count as stanza_columns does, and n_units >= 0, with messages
// that begin with "line_weights: "; then throws std::bad_alloc when an
// n_units x columns table cannot fit in memory.
arma::uword line_weight_columns(const CodedLines& codes, const LineIntegers& conversation,
                                const LineIntegers& unit, int n_units, int window_back,
                                int window_forward, bool ordered);

// The units' line weights: for every line, its stanza counts exactly as
// accumulate_stanza gives them within the line's conversation (a maximal
// run of lines of one conversation id), added to row unit[line] of the
// table in line order. `table` must be columns x n_units (a row-major
// n_units x columns result written in place); it is zeroed first. Throws
// as line_weight_columns does, then std::invalid_argument beginning
// "line_weights: " for a unit outside [0, n_units) and for a conversation
// id that comes back after another conversation's lines, naming the first
// line at fault.
void line_weights(const CodedLines& codes, const LineIntegers& conversation,
                  const LineIntegers& unit, int n_units, int window_back, int window_forward,
                  bool binary, bool ordered, arma::mat& table);

// ------------------------------------------------------------------ nodes
//
// Node weights W (units x codes) spread each unit's line weights onto the
// codes they join, then divide each row by max(0.0001, its L1 norm). The
// node fits choose nodes N (codes x num_dims) minimising, per dimension d,
//   || W N(:, d) - points(:, d) ||^2,
// solved from the normal equations W^T W N(:, d) = W^T points(:, d) (a
// singular system warns and takes the minimum-norm solution).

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
// the line weights, into weights_t (n_codes x units). Throws
// std::invalid_argument "node_weights: the result storage is ..." and
// "node_weights: the layout has N columns; line_weights has M".
void node_weights(const arma::mat& line_weights_t, const NodeLayout& layout,
                  arma::mat& weights_t);

// The fits themselves (node_positions, directed_node_positions with or
// without combined pairs, node_positions_by_key) are planned, checked and
// run in steps that the bindings take one by one: src/nodes/node_fit.hpp.

// Centroids (the transpose of W * nodes) of given nodes (n_codes x dims,
// as they come) into centroids_t (dims x units); W by key with n_codes =
// the rows of the nodes, or of the undirected or ordered layout.
// Throws std::invalid_argument "<fn>: the result storage is ...";
// node_centroids then "node_centroids: undirected networks need at least 2
// codes" and "node_centroids: line_weights has M columns; N nodes need
// ..."; both "<fn>: input matrices must not contain NaN or Inf" (nodes or
// line weights), which comes before the layout's errors
// ("node_weights_by_key: ...", "directed_node_weights: self_weight ...");
// std::bad_alloc.
void node_centroids_by_key(const arma::mat& line_weights_t, const arma::mat& nodes,
                           const ConnectionKey& key, double self_weight,
                           arma::mat& centroids_t);
void node_centroids(const arma::mat& line_weights_t, const arma::mat& nodes,
                    bool directed, double self_weight, arma::mat& centroids_t);

// "equal" or "radial"; anything else throws std::invalid_argument
// "unit_circle_mode: mode must be \"equal\" or \"radial\", got \"...\"".
UnitCircleMode unit_circle_mode(const std::string& mode);

// Nodes moved onto the circle of radius R = max_c |(x_c, y_c)| in the
// (dim_x, dim_y) plane. radial: each node scaled by R / its length. equal:
// the nodes, ordered around the origin, placed 2*pi/m apart starting from
// the longest node (which stays put). Nodes of length 0 and the other
// dimensions are unchanged; the input is not modified.
// Throws std::invalid_argument "unit_circle_nodes: dimension index out of
// range (nodes have D columns)", "... the two dimensions must differ" and
// "... nodes must not contain NaN or Inf".
arma::mat unit_circle_nodes(const arma::mat& nodes, arma::uword dim_x,
                            arma::uword dim_y, UnitCircleMode mode);

// -------------------------------------------------------------- rotations

// SVD rotation: points = U S V^T (uncentred, n x p); rotation = V (p x p,
// completed to an orthonormal basis when n < p), eigenvalues s_j^2 / (n - 1)
// (divisor 1 when n <= 1), labels "SVD1", ... A failed decomposition gives
// an empty rotation. Throws std::invalid_argument "zelm_svd: input matrix
// must not contain NaN or Inf"; std::bad_alloc.
// With n >= 11p/6 the left factor is never formed: points = QR, then the
// SVD of R gives s and V bit for bit as the SVD of points does.
RotationResult zelm_svd(const arma::mat& points);
// The same on a matrix the caller no longer needs: a tall one is factorised
// in its own storage, without a copy, and is left empty.
RotationResult zelm_svd(arma::mat&& points);

// data - data * axis * axis^T (the axis used as given, not normalised).
// Throws std::logic_error "matrix multiplication: incompatible matrix
// dimensions: ..." when the axis length differs from data.n_cols.
arma::mat deflate(const arma::mat& data, const arma::vec& axis);
// The same, reusing the storage of a matrix the caller no longer needs.
arma::mat deflate(arma::mat&& data, const arma::vec& axis);
// The same for a row-major array read in place: data_t is its transpose
// (p x n); the transpose of the result is written into out_t (p x n).
void deflate_transposed(const arma::mat& data_t, const arma::vec& axis, arma::mat& out_t);

// weights (p x k) = Q R by Householder QR; the rotation is Q(:, 0..k-1),
// then Q2 * V2 with Q2 = Q(:, k..p-1) and V2 the zelm_svd rotation of
// data * Q2 (eigenvalues 0 for the named axes). k = 0 is zelm_svd(data).
// Throws std::runtime_error "orthogonal_svd: data.n_cols must equal
// weights.n_rows" and "orthogonal_svd: named_labels.size() must equal
// weights.n_cols"; std::out_of_range when k > p; std::bad_alloc.
RotationResult orthogonal_svd(const arma::mat& data, const arma::mat& weights,
                              const std::vector<std::string>& named_labels);

// Named axes A (p x k) kept verbatim; the rest are the SVD axes of
// data - data * A * A^T above 1e-14 times the largest eigenvalue, then its
// null-space axes and unit vectors orthogonalised against those placed.
// Throws std::runtime_error "complete_rotation: data.n_cols must equal
// named_axes.n_rows" and "complete_rotation: named_labels.size() must equal
// named_axes.n_cols"; std::bad_alloc.
RotationResult complete_rotation(const arma::mat& data,
                                 const arma::mat& named_axes,
                                 const std::vector<std::string>& named_labels);

// On the column-centred points D, for each pair in turn:
//   axis_i = (mean(D(a_i, :)) - mean(D(b_i, :)))^T, normalised, then
//   D = deflate(D, axis_i);
// finished by orthogonal_svd(D, [axis_1 ... axis_k], {"MR1", ...}). Equal
// means give NaN axes. Throws std::runtime_error "Unable to rotate without
// 2 groups."; std::out_of_range for a row index past the points.
RotationResult means_rotation(const arma::mat& points,
                              const std::vector<GroupPair>& pairs);
// The same, centring and deflating the caller's matrix in its own storage
// (it is left in an unspecified state).
RotationResult means_rotation(arma::mat&& points, const std::vector<GroupPair>& pairs);

// --------------------------------------------- generalized means rotation

// Z(rows, :)^T Z(rows, :) (pk x pk) of the standardized columns
// Z = (P - mu) / sd. A sparse column's entries are summed over the non-zero
// raw values:
//   G_lm = (sum P_l P_m - mu_m sum P_l - mu_l sum P_m + r mu_l mu_m) / (sd_l sd_m)
// (r rows, sums over `rows`); dense columns come from Z directly.
// Throws std::invalid_argument "standardized_gram: sparse column outside the
// kept columns"; std::out_of_range for a row past P.
arma::mat standardized_gram(const arma::mat& P, const arma::mat& Z,
                            const arma::rowvec& mu, const arma::rowvec& sd,
                            const arma::uvec& sparse_cols,
                            const arma::uvec& dense_cols,
                            const arma::uvec& rows);

// The Lasso over G = Z^T Z and C = Z^T Y with shrink weights w reduced to
// its shrunk columns (w >= free_weight_limit): the free coefficients solve
// G_ff b_f = C_f - G_fs b_s exactly, leaving a Lasso in b_s with
//   gram = G_ss - G_sf G_ff^-1 G_fs,  cross = C_s - G_sf G_ff^-1 C_f.
// n_obs: rows behind G. Armadillo's errors for sizes that disagree.
LassoProblem make_lasso_problem(const arma::mat& G, const arma::mat& C,
                                const arma::vec& w, double n_obs);

// X with A(piv, piv) X(piv, :) = B(piv, :) and X(other rows, :) = 0, for
// symmetric positive semi-definite A, by a pivoted Cholesky factorisation
// A(piv, piv) = R R^T that stops when the largest remaining diagonal is at
// most tol * max(diag(A)). Throws std::invalid_argument
// "pivoted_cholesky_solve: A must be square with as many rows as B".
arma::mat pivoted_cholesky_solve(const arma::mat& A, const arma::mat& B,
                                 double tol);

// Minimises 1/(2 n_obs) ||y - Z b||^2 + lambda * sum_j w_j |b_j| in
// covariance form (G = Z^T Z, c = Z^T y) by cyclic coordinate descent from
// b0 (empty: 0), at most max_iter sweeps, until no coefficient moves by tol
// in a sweep. Throws std::invalid_argument "coordinate_descent: G, c, w and
// b0 must agree in size".
arma::vec coordinate_descent(const arma::mat& G, const arma::vec& c,
                             const arma::vec& w, const arma::vec& b0,
                             int max_iter, double n_obs, double lambda,
                             double tol);

// One lambda for every response column of `problem`; B (s x q) is the warm
// start and is overwritten. Returns the p_k x q coefficients on the
// standardized scale, the free ones as free_base - free_map * B.
// Throws std::invalid_argument "coordinate_descent: G, c, w and b0 must
// agree in size" when B has other than s rows (with none, Armadillo's
// std::logic_error "copy into submatrix: incompatible matrix dimensions:
// ..."); std::out_of_range "Mat::col(): index out of bounds" when B has
// fewer than q columns, "Mat::elem(): index out of bounds" when a position
// of the problem is not below p_k.
arma::mat lasso_solve(const LassoProblem& problem, arma::uword p_k,
                      arma::mat& B, int max_iter, double lambda, double tol);

// model(:, target_cols) * B(target_cols, :), where B (raw scale) comes from
// the cross-validated Lasso of the centred response on the standardized
// model columns, the target columns (shrink weight 0) unpenalised; the
// steps are those of docs/rotations.md. n_lambda: path length; lasso_eps:
// smallest lambda / lambda_max; k_folds: requested folds.
// Throws std::invalid_argument "lasso_target_effect: model and response must
// have the same rows", "lasso_target_effect: shrink_weights must have one
// entry per model column" and "lasso_target_effect: n_lambda must be >= 0";
// std::out_of_range "Mat::operator(): index out of bounds" for n_lambda = 0
// with a fit to do or a target column past the model's; std::bad_alloc for
// a path that cannot be allocated.
arma::mat lasso_target_effect(const arma::mat& model, const arma::mat& response,
                              const arma::uvec& target_cols,
                              const arma::vec& shrink_weights, int n_lambda,
                              double lasso_eps, int k_folds);

// S = sum_g n_g (mean_g - mean)^T (mean_g - mean) over the groups
// 0 .. n_groups - 1 that occur among the rows of `effect` (rows with other
// labels are left out of the groups, not of the overall mean).
// Throws std::invalid_argument "group_scatter: labels must have one entry
// per row of effect".
arma::mat group_scatter(const arma::mat& effect, const arma::uvec& labels,
                        std::int64_t n_groups);

// Unit direction of a target effect: numeric, effect^T tc / tc^T tc with tc
// the centred target; categorical, the leading eigenvector of
// group_scatter. Throws std::runtime_error "gmr_direction: x_n_groups must
// be >= 2 for categorical target", "gmr_direction: target has zero variance
// after centering" and "gmr_direction: resulting direction has zero norm".
arma::vec gmr_direction(const arma::mat& effect, const arma::vec& target,
                        bool categorical, std::int64_t n_groups);

// One generalized-means axis (unit norm) on the rows `subset` (empty: all):
// gmr_direction of the target effect on the points, the effect being the
// least-squares fit on the centred target when there are no covariates,
// else lasso_target_effect. Throws as those two; std::out_of_range for a
// row or column index outside the arguments.
arma::vec gmr_axis(const arma::mat& points, const arma::mat& model,
                   const arma::vec& target, const arma::uvec& target_cols,
                   bool categorical, std::int64_t n_groups,
                   const arma::uvec& subset, int n_lambda, int k_folds,
                   double lasso_eps);

// u1 = gmr_axis of the x arguments; u2 = gmr_axis of the y arguments on V
// deflated by u1 ("GMR2"), or its first SVD axis ("SVD2"), orthogonalised
// against u1 (and the group-mean axis of a categorical x target);
// complete_rotation(V - V u1 u1^T - V u2 u2^T, [u1 u2], {"GMR1", label}).
// Throws as gmr_axis and std::runtime_error "generalized_means_rotation:
// y_vector has zero norm after orthogonalization".
RotationResult generalized_means_rotation(const arma::mat& V,
                                          const GmrConfig& config);

// ------------------------------------------------------------- statistics

// Standard normal quantile Phi^-1(p) by Acklam's rational approximation,
// without a refinement step (relative error about 1e-9); NaN outside (0, 1)
// and for NaN.
double normal_quantile(double p);

// Per dimension j: r_j = the Pearson correlation, over all unit pairs
// a < b, of points(a, j) - points(b, j) with centroids(a, j) -
// centroids(b, j), and its interval tanh(atanh(r) -+ q / sqrt(P - 3)) with
// P = n(n-1)/2 pairs and q = normal_quantile((1 + conf_level) / 2).
// Returns d x 3: r, lower, upper. Throws std::invalid_argument
// "zelm_correlation: need at least 3 units" and "zelm_correlation: too many
// units: ..."; std::out_of_range "Mat::operator(): index out of bounds"
// with fewer than 2 units or fewer centroid columns, "Mat::elem(): index
// out of bounds" with fewer centroid rows.
arma::mat zelm_correlation(const arma::mat& points, const arma::mat& centroids,
                           double conf_level);

// For lags l = 0 .. max_window, over the conversations X (T x n) whose
// overlap h = T - l reaches min_overlap: with B = X(0..h-1, :) and
// A = X(l..T-1, :), K = the population cross-covariance of B and A and
//   M(l) = sum h K / sum h,   frob = ||M||_F,
//   frob_sq_unbiased = ||M||_F^2 - sum h var(A) var(B) / (sum h)^2,
// frob_unbiased_signed = its signed square root, total_weight = sum h. The
// peak is the largest positive signed value at lags >= 1; the window the
// first later lag at or below half of it (else the last finite lag).
// Throws std::out_of_range "Mat::rows(): indices out of bounds or
// incorrectly used" for an empty taking part, std::logic_error "addition:
// incompatible matrix dimensions: ..." for conversations of other widths,
// std::runtime_error "integer overflow: ..." beyond BLAS sizes;
// std::bad_alloc.
CcdWindow ccd_window(const std::vector<arma::mat>& conversations,
                     int max_window, int min_overlap);

}  // namespace lumo
