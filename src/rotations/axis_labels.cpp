// The axis labels of the rotations (docs/rotations.md).
#include "rotations/axis_labels.hpp"

namespace lumo {

std::vector<std::string> svd_labels(const std::vector<std::string>& named,
                                    arma::uword p) {
  std::vector<std::string> labels(named);
  labels.reserve(std::max<std::size_t>(named.size(), p));
  for (arma::uword j = named.size(); j < p; ++j)
    labels.push_back("SVD" + std::to_string(j + 1));
  return labels;
}

}  // namespace lumo
