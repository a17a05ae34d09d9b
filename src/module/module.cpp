// The _libzelm module and its function table (docs/errors-and-conversions.md).
//
// Its docstring, its one ordered function table, and the registration that
// lets its functions pickle by reference.
#include "common/cpu_dispatch.hpp"
#include "module/bindings.hpp"
#include "module/pickling.hpp"

namespace nb = nanobind;
namespace zm = zelm_module;
using namespace nb::literals;

// Builds the `_libzelm` Python module: set-up calls, the module docstring, then the registrations
// that tie Python names to the functions declared in bindings.hpp. On a call, nanobind converts
// the arguments to the C++ parameter types, the binding passes the numbers to the `lumo` core, and
// an array, tuple or dict goes back to Python. The functions are linked through their arguments:
// the (from, to) tuple of a connection key describes the columns that the `_by_key` functions take
// as `from_` and `to`. The pickling call must stay last, since it reads `accumulate_stanza` back
// from the finished module.
NB_MODULE(_libzelm, m) {
  // The set-up stands ahead of the registrations, so it has finished before Python can call a
  // binding. An exception thrown anywhere in this body makes the import fail, instead of leaving a
  // module with half of its functions. `libzelm` makes the same call for itself, because either
  // module may be the only one a program imports.
  zm::import_numpy_api();
  // The choice is made here, while the import holds the interpreter lock, and not at the first
  // computation. Bindings such as `zelm_correlation` and `ccd_window` enter the core with that
  // lock let go, so two Python threads can be computing at the same time. A choice left until then
  // could be made by both threads at once; made here, it is settled before either can start.
  lumo::choose_kernels();
  // In the table below, argument names pair with C++ parameters by position. nanobind checks their
  // number at compile time but not their order, so swapping neighbours of one type, such as
  // `dim_x` and `dim_y`, still builds and changes what a keyword call means. `from_` has its
  // underscore because `from` is a reserved word in Python. Column order matters as much: in the
  // directed key, with 3 codes, ground 2 and response 1 meet in column 1*3+2 = 5. A boolean mask
  // given for `x1_cols`, `x_subset` or `y1_cols` passes conversion flagged as a mask, so that
  // `index_values` can refuse it by argument name.
  m.doc() = "_libzelm \u2014 nanobind bindings for libzelm (ZELM rotations, node positions, CCD)";

  // 1
  m.def("zelm_correlation", &zm::zelm_correlation, "points"_a, "centroids"_a,
        "conf_level"_a = 0.95,
        "Pearson correlation + CI between unit points and centroids.\n"
        "Returns (n_dims \u00d7 3) array: columns are [r, ci_lower, ci_upper].");
  // 2
  m.def("node_positions", &zm::node_positions, "adj_mats"_a, "t"_a, "num_dims"_a,
        "Multiobjective least-squares node positions for undirected ZELM.");
  // 3
  m.def("directed_node_positions", &zm::directed_node_positions, "line_weights"_a,
        "points"_a, "num_dims"_a, "self_weight"_a = 2.0,
        "Least-squares node positions for directed (ordered) ZELM.\n\n"
        "self_weight: weight of a self-connection (ground i -> response i) in its\n"
        "code's node weight -- 2 (default) = the node's row + column sum; 1 = once.");
  // 4
  m.def("directed_node_positions_combine_pairs",
        &zm::directed_node_positions_combine_pairs, "line_weights"_a, "points"_a,
        "num_dims"_a, "self_weight"_a = 2.0,
        "Directed node positions with paired ground+response rows combined before solving.");
  // 5
  m.def("move_nodes_to_unit_circle", &zm::move_nodes_to_unit_circle,
        "line_weights"_a, "nodes"_a, "dim_x"_a = 0, "dim_y"_a = 1,
        "mode"_a = "equal", "directed"_a = false, "self_weight"_a = 2.0,
        "Post-fit move of the nodes onto a circle in the plane of two dimensions,\n"
        "with the centroids recomputed for the moved nodes.\n\n"
        "The circle's radius is the longest node's length in that plane. mode\n"
        "'equal' spaces the nodes 2*pi/n apart, keeping their order around the\n"
        "origin, the longest node fixed; 'radial' moves each node out along its\n"
        "own ray. Nodes of length zero in the plane, and the other dimensions,\n"
        "are unchanged. Centroids are the fit's node weights (from the line\n"
        "weights, as node_positions / directed_node_positions weight them) times\n"
        "the moved nodes. = Pellan's move_nodes_to_unit_circle_with_equal_space()\n"
        "('equal') and move_nodes_to_unit_circle() ('radial').\n\n"
        "Parameters\n"
        "----------\n"
        "line_weights : ndarray (n_units \u00d7 n_connections) \u2014 the model's line weights;\n"
        "               choose(n_codes, 2) columns, or n_codes\u00b2 when directed\n"
        "nodes        : ndarray (n_codes \u00d7 n_dims) \u2014 the model's node positions\n"
        "dim_x, dim_y : 0-based columns of nodes spanning the plane\n"
        "mode         : 'equal' (default) or 'radial'\n"
        "directed     : ordered (directed) networks\n\n"
        "Returns MovedNodes (nodes, centroids).");
  // 6
  m.def("undirected_connection_key", &zm::undirected_connection_key, "n_codes"_a,
        "diagonal"_a = false,
        "(from, to) code indices of the undirected columns: A & B, A & C, B & C, ...;\n"
        "with diagonal A & A, A & B, B & B, ...");
  // 7
  m.def("directed_connection_key", &zm::directed_connection_key, "n_codes"_a,
        "(from, to) of the ordered columns: column j*n+i is ground i -> response j.");
  // 8
  m.def("node_weights_by_key", &zm::node_weights_by_key, "line_weights"_a, "from_"_a,
        "to"_a, "n_codes"_a, "self_weight"_a = 2.0,
        "Layout-agnostic node weights: each column counts toward each code it connects\n"
        "(from_[k], to[k]); a self-connection (from_ == to) self_weight times; rows L1-normalised.");
  // 9
  m.def("node_positions_by_key", &zm::node_positions_by_key, "line_weights"_a,
        "points"_a, "num_dims"_a, "from_"_a, "to"_a, "n_codes"_a,
        "self_weight"_a = 2.0,
        "Layout-agnostic least-squares node positions with node_weights_by_key: matches\n"
        "node_positions (undirected key) and directed_node_positions (ordered key).");
  // 10
  m.def("node_centroids_by_key", &zm::node_centroids_by_key, "line_weights"_a,
        "nodes"_a, "from_"_a, "to"_a, "self_weight"_a = 2.0,
        "node_weights_by_key(...) @ nodes.");
  // 11
  m.def("move_nodes_to_unit_circle_by_key", &zm::move_nodes_to_unit_circle_by_key,
        "line_weights"_a, "nodes"_a, "dim_x"_a, "dim_y"_a, "mode"_a, "from_"_a,
        "to"_a, "self_weight"_a = 2.0,
        "move_nodes_to_unit_circle with centroids from node_centroids_by_key.");
  // 12
  m.def("zelm_svd", &zm::zelm_svd, "points"_a,
        "SVD rotation matching prcomp(retx=F, scale=F, center=F, tol=0).\n\n"
        "Caller is responsible for centering upstream. Eigenvalues are stored\n"
        "as sdev^2 to match Pellan's zelm.svd.\n\n"
        "Parameters\n"
        "----------\n"
        "points : ndarray (n_units \u00d7 n_dims)\n\n"
        "Returns RotationResult with column_names = ['SVD1', ..., 'SVDp'].\n\n"
        "Sign convention: none. Signs come from LAPACK's SVD, matching Pellan's\n"
        "long-standing behavior. A deterministic sign rule may be added later.");
  // 13
  m.def("deflate", &zm::deflate, "data"_a, "axis"_a,
        "Project `data` onto the hyperplane orthogonal to a unit-norm axis:\n"
        "  data - (data @ axis) @ axis.T\n\n"
        "Caller is responsible for normalizing `axis`.\n\n"
        "Returns a matrix of the same shape as `data`.");
  // 14
  m.def("orthogonal_svd", &zm::orthogonal_svd, "data"_a, "weights"_a,
        "named_labels"_a,
        "Orthonormalize named axes via QR, fill the rest from SVD.\n\n"
        "Mirrors Pellan's orthogonal_svd() in zelm.rotate.by.mean.R. The named\n"
        "axes in the OUTPUT are the orthonormalized Q columns, not the\n"
        "original `weights` columns \u2014 use complete_rotation() to keep the\n"
        "named axes verbatim.\n\n"
        "Parameters\n"
        "----------\n"
        "data         : ndarray (n_units \u00d7 n_dims)\n"
        "weights      : ndarray (n_dims \u00d7 k)   \u2014 columns are the named axes\n"
        "named_labels : list[str] of length k  \u2014 labels for the named axes\n\n"
        "Returns RotationResult with column_names = named_labels + ['SVD{k+1}'..'SVDp'].");
  // 15
  m.def("complete_rotation", &zm::complete_rotation, "data"_a, "named_axes"_a,
        "named_labels"_a,
        "Keep named axes verbatim, fill remaining axes from an SVD of the\n"
        "data deflated by all named axes in parallel:\n"
        "  defA = data - data @ named_axes @ named_axes.T\n\n"
        "Mirrors the tail of zelm.rotate.by.generalized (as in the canonical\n"
        "reference revision). The deflation is *parallel*\n"
        "(each projection comes off the original data), matching Pellan's\n"
        "literal expression `defA <- A - A %*% v1 %*% t(v1) - A %*% v2 %*% t(v2)`.\n"
        "For mutually orthogonal axes this equals sequential deflation.\n"
        "On rank-deficient data (e.g. an all-zero connection column) the\n"
        "trailing axes that come from the deflated data's null space are\n"
        "orthogonalised against the named axes, so the rotation is orthonormal\n"
        "whenever the named axes are.\n\n"
        "Caller is responsible for ensuring each column of `named_axes` is\n"
        "unit-norm. Orthonormality between columns is NOT assumed.\n\n"
        "Conventional labels for generalized rotation are 'GMR1', 'GMR2',\n"
        "then 'SVD{k+1}'..'SVDp'.");
  // 16
  m.def("means_rotation", &zm::means_rotation, "points"_a, "group_pairs"_a,
        "Means rotation matching zelm.rotate.by.mean.\n\n"
        "For each group pair, computes a normalized mean-difference axis on\n"
        "the progressively-deflated data and finishes with orthogonal_svd.\n"
        "The input is column-centered first, matching Pellan's\n"
        "  scale(data, scale=F, center=T)\n"
        "at the top of zelm.rotate.by.mean.\n\n"
        "Parameters\n"
        "----------\n"
        "points      : ndarray (n_units \u00d7 n_dims)\n"
        "group_pairs : list of length k; each element is (a, b) where a and\n"
        "              b are 0-based integer index sequences into `points`.\n\n"
        "Returns RotationResult with column_names = ['MR1', ..., 'MRk',\n"
        "'SVD{k+1}', ..., 'SVDp'].\n\n"
        "MATCH-PELLAN NOTE: no guard against zero-norm mean-difference vectors\n"
        "(latent bug carried forward from Pellan verbatim).");
  // 17
  m.def("generalized_means_rotation", &zm::generalized_means_rotation, "V"_a,
        "x_model"_a, "x_target"_a, "x1_cols"_a, "x_categorical"_a, "x_n_groups"_a,
        "x_subset"_a, "has_y"_a, "y_model"_a, "y_target"_a, "y1_cols"_a,
        "y_categorical"_a, "y_n_groups"_a, "n_lambda"_a = 50, "k_folds"_a = 5,
        "lasso_eps"_a = 0.01,
        "Generalized Means Rotation (GMR) with Lasso-based covariate adjustment.\n\n"
        "Mirrors Pellan's ``zelm.rotate.by.generalized()``. The x axis is the direction\n"
        "in ZELM space most explained by ``x_target`` after controlling for covariates\n"
        "via Lasso (coordinate-descent, k-fold CV). The y axis is either a second GMR\n"
        "axis (``has_y=True``) or the leading SVD of the x-deflated space.\n\n"
        "All index lists (``x1_cols``, ``x_subset``, ``y1_cols``) are **0-based int**.\n"
        "Pass an empty list ``[]`` for ``x_subset`` to use all rows.\n"
        "Pass empty arrays/lists for all ``y_*`` arguments when ``has_y=False``.\n\n"
        "Parameters\n"
        "----------\n"
        "V            : ndarray (n_units \u00d7 n_dims)   ZELM point matrix\n"
        "x_model      : ndarray (n_units \u00d7 p)        model matrix for x axis\n"
        "x_target     : ndarray (n_units,)            target variable\n"
        "x1_cols      : list[int]  0-based target column indices in x_model\n"
        "x_categorical: bool\n"
        "x_n_groups   : int   number of groups (only used when x_categorical=True)\n"
        "x_subset     : list[int]  0-based row indices; [] = use all rows\n"
        "has_y        : bool  True \u2192 compute second GMR axis; False \u2192 SVD fallback\n"
        "y_model      : ndarray (n_units \u00d7 p)  (ignored when has_y=False)\n"
        "y_target     : ndarray (n_units,)     (ignored when has_y=False)\n"
        "y1_cols      : list[int]              (ignored when has_y=False)\n"
        "y_categorical: bool                   (ignored when has_y=False)\n"
        "y_n_groups   : int                    (ignored when has_y=False)\n"
        "n_lambda     : int    lambda path length (default 50)\n"
        "k_folds      : int    CV folds for lambda selection (default 5)\n"
        "lasso_eps    : float  lambda_min = lasso_eps * lambda_max (default 0.01)\n\n"
        "Returns RotationResult with column_names = ['GMR1', 'GMR2'|'SVD2',\n"
        "'SVD3', ..., 'SVDp'].\n\n"
        "Reference: the canonical implementation of zelm.rotate.by.generalized().");
  // 18: registered without a docstring
  m.def("ccd_window", &zm::ccd_window, "conversations"_a, "max_window"_a = 20,
        "min_overlap"_a = 10);
  // 19
  m.def("accumulate_stanza", &zm::accumulate_stanza, "codes"_a, "window_back"_a = 1,
        "window_forward"_a = 0, "binary"_a = true, "ordered"_a = false,
        "Stanza-window accumulation.\n"
        "ordered=False (default): upper-tri co-occurrences, returns (n_rows \u00d7 choose_two(n_codes)).\n"
        "ordered=True: directed \u2014 focal row as response, prior window rows as ground,\n"
        "returns (n_rows \u00d7 n_codes\u00b2). window_forward is ignored when ordered=True.");

  // every function above has the same type: pickle them all by reference
  zm::pickle_functions_by_name(m.attr("accumulate_stanza"));
}
