// complete_rotation for data already deflated (the generalized means
// rotation's), whose variance cut-off must come from the data before it.
#pragma once

#include <lumo/lumo.hpp>

#include <string>
#include <vector>

namespace lumo {

// The data's total variance: the squared Frobenius norm over n - 1 (over 1
// when n <= 1), the sum of the eigenvalues zelm_svd reports for the data and
// so at least the largest of them.
double total_variance(const arma::mat& data);

// complete_rotation with the completing axes' cut-off for carrying no
// variance taken relative to `variance`: the total variance of the data
// before any deflation, for callers that pass data already deflated.
RotationResult complete_rotation(const arma::mat& data,
                                 const arma::mat& named_axes,
                                 const std::vector<std::string>& named_labels,
                                 double variance);

}  // namespace lumo
