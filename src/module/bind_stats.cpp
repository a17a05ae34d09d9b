// The bindings of zelm_correlation and ccd_window (docs/statistics.md).
#include "module/bindings.hpp"

namespace zelm_module {

OutMat zelm_correlation(const InMat& points, const InMat& centroids,
                        double conf_level) {
  // Both inputs are converted under the lock; to_numpy builds the returned array after the lock is
  // taken back.
  const arma::mat p = to_mat(points);
  const arma::mat c = to_mat(centroids);
  return to_numpy(without_lock([&] { return lumo::zelm_correlation(p, c, conf_level); }));
}

nb::dict ccd_window(const nb::list& conversations, int max_window, int min_overlap) {
  // The Python list is turned into plain matrices first, so the windows are computed without
  // touching Python objects.
  const std::vector<arma::mat> convs = read_conversations(conversations);
  return to_dict(
      without_lock([&] { return lumo::ccd_window(convs, max_window, min_overlap); }));
}

}  // namespace zelm_module
