// The bindings of zelm_correlation and ccd_window (docs/statistics.md).
#include "module/bindings.hpp"

namespace zelm_module {

OutMat zelm_correlation(const InMat& points, const InMat& centroids,
                        double conf_level) {
  // the copies, most of the call, are made without the lock too: they
  // read the arrays' numbers only, as the core reads others in place
  return to_numpy(without_lock([&] {
    return lumo::zelm_correlation(to_mat(points), to_mat(centroids), conf_level);
  }));
}

nb::dict ccd_window(const nb::list& conversations, int max_window, int min_overlap) {
  // The Python list is turned into plain matrices first, so the windows are computed without
  // touching Python objects.
  const std::vector<arma::mat> convs = read_conversations(conversations);
  return to_dict(
      without_lock([&] { return lumo::ccd_window(convs, max_window, min_overlap); }));
}

}  // namespace zelm_module
