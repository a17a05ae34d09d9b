// The thresholds of the generalized means rotation and its Lasso, each
// defined once, so that the pieces which must agree read the same name.
#pragma once

#include <armadillo>

namespace lumo {

// A column whose shrink weight is below this is free (never penalised).
// The problem reduction, the solver and lambda_max must split the columns
// alike, or the path would start where some shrunk column is still active.
constexpr double free_weight_limit = 1e-12;

// Sweeps of coordinate descent per lambda: bounds the work of a lambda that
// converges slowly; warm starts make a few sweeps the rule.
constexpr int max_sweeps = 1000;

// Solver tolerance (largest coefficient change in a sweep) of the coarse
// pass over the whole path: it only has to rank the lambdas.
constexpr double coarse_tolerance = 1e-3;

// Solver tolerance of the fine pass over the shortlist and of the final fit.
constexpr double fine_tolerance = 1e-7;

// The shortlist ends at the smallest lambda whose coarse error is within
// 5 % of the smallest coarse error.
constexpr double shortlist_factor = 1.05;

// A coordinate whose curvature G_jj / n is below this has (numerically) no
// data behind it: the descent leaves it where it is rather than divide by it.
constexpr double min_curvature = 1e-14;

// A column whose standard deviation is below this is centred but not
// scaled (its sd is taken as 1), so that nothing is divided by ~0.
constexpr double min_column_sd = 1e-12;

// With lambda_max below this nothing can enter the path: the effect is 0.
constexpr double min_lambda_max = 1e-12;

// A pivot of the Cholesky factorisation counts as zero when its remaining
// diagonal is at most this fraction of the largest diagonal of the matrix.
constexpr double pivot_tolerance = 1e-10;

// A shrunk column counts as explained by the free columns when the variance
// its reduction leaves is at most this fraction of its own.
constexpr double explained_tolerance = 1e-10;

// A column counts as sparse when at most 1 / sparse_divisor of its entries
// are non-zero; its Gram entries are then summed over the non-zeros only.
constexpr arma::uword sparse_divisor = 4;

// Below this, a centred target has no variance and a direction no length.
constexpr double min_target_variance = 1e-12;
constexpr double min_direction_norm = 1e-12;

// The group-mean axis of groups 0 and 1 is used only when the difference of
// their means is longer than this.
constexpr double min_group_axis_norm = 1e-10;

}  // namespace lumo
