// The bindings of zelm_correlation and ccd_window (docs/statistics.md).
#include "module/bindings.hpp"

#include <string>

namespace zelm_module {

OutMat zelm_correlation(const InMat& points, const InMat& centroids,
                        double conf_level) {
  const arma::mat p = to_mat(points);
  const arma::mat c = to_mat(centroids);
  return to_numpy(without_lock([&] { return lumo::zelm_correlation(p, c, conf_level); }));
}

nb::dict ccd_window(const nb::list& conversations, int max_window, int min_overlap) {
  std::vector<arma::mat> convs;
  convs.reserve(nb::len(conversations));
  // Converting an item can run Python code (an array-like's own export)
  // that shrinks the list: re-read its length every time and hold the item.
  for (std::size_t i = 0; i < nb::len(conversations); ++i) {
    const nb::object obj = conversations[i];
    InMat item;
    if (!nb::try_cast<InMat>(obj, item, /*convert=*/true))
      // the kind of error every other unconvertible argument gives
      throw nb::type_error(("ccd_window: conversations[" + std::to_string(i) +
                            "] is not a 2-D numeric array")
                               .c_str());
    // A NaN or Inf would turn every lag's statistic NaN and leave no peak,
    // so that the call quietly answered window 1.
    bool finite = true;
    convs.push_back(to_mat(item, &finite));
    if (!finite)
      require_finite(false, ("ccd_window: conversations[" + std::to_string(i) + "]").c_str());
  }
  return to_dict(
      without_lock([&] { return lumo::ccd_window(convs, max_window, min_overlap); }));
}

}  // namespace zelm_module
