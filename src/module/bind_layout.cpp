#include "module/bindings.hpp"

namespace zelm_module {

nb::tuple undirected_connection_key(int n_codes, bool diagonal) {
  return to_tuple(lumo::undirected_connection_key(n_codes, diagonal));
}

nb::tuple directed_connection_key(int n_codes) {
  return to_tuple(lumo::directed_connection_key(n_codes));
}

OutMat accumulate_stanza(const InMat& codes, int window_back, int window_forward,
                         bool binary, bool ordered) {
  // the table is read in place and the result written in place, one
  // line and one result row per column
  const arma::mat lines = view_transposed(codes);
  const arma::uword cols =
      lumo::stanza_columns(lines.n_cols, lines.n_rows, window_back, window_forward, ordered);
  ResultBuffer out(lines.n_cols, cols);
  lumo::accumulate_stanza(lines, window_back, window_forward, binary, ordered, out.transposed());
  return out.release();
}

}  // namespace zelm_module
