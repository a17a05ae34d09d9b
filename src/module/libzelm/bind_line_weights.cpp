// The binding of line_weights (docs/layouts-and-accumulation.md).
#include "module/libzelm/bind_line_weights.hpp"

namespace zelm_module {

OutMat line_weights(const CodesArray& codes, const IntegersArray& conversation,
                    const IntegersArray& unit, int n_units, int window_back, int window_forward,
                    bool binary, bool ordered) {
  // the codes and the two columns are read in place, the table written in
  // place, one unit's row per column
  const arma::uword cols =
      lumo::line_weight_columns(codes.lines, conversation.column, unit.column, n_units,
                                window_back, window_forward, ordered);
  ResultBuffer out(static_cast<std::size_t>(n_units), cols);
  without_lock([&] {
    lumo::line_weights(codes.lines, conversation.column, unit.column, n_units, window_back,
                       window_forward, binary, ordered, out.transposed());
  });
  return out.release();
}

}  // namespace zelm_module
