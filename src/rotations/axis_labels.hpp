// Axis labels shared by the rotations.
#pragma once

#include <armadillo>

#include <string>
#include <vector>

namespace lumo {

// `named` followed by "SVD<k+1>" ... "SVD<p>", k = named.size().
std::vector<std::string> svd_labels(const std::vector<std::string>& named,
                                    arma::uword p);

}  // namespace lumo
