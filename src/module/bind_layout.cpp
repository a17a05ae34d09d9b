// The bindings of the keys and accumulate_stanza (docs/layouts-and-accumulation.md).
#include "module/bindings.hpp"

namespace zelm_module {

// The keys are written straight into the arrays returned.
nb::tuple undirected_connection_key(int n_codes, bool diagonal) {
  const arma::uword count = lumo::undirected_key_columns(n_codes, diagonal);
  IndexResultBuffer from(count), to(count);
  without_lock([&] {
    lumo::fill_undirected_connection_key(n_codes, diagonal, from.column(), to.column());
  });
  return nb::make_tuple(from.release(), to.release());
}

nb::tuple directed_connection_key(int n_codes) {
  const arma::uword count = lumo::directed_key_columns(n_codes);
  IndexResultBuffer from(count), to(count);
  without_lock([&] { lumo::fill_directed_connection_key(n_codes, from.column(), to.column()); });
  return nb::make_tuple(from.release(), to.release());
}

OutMat accumulate_stanza(const InMat& codes, int window_back, int window_forward,
                         bool binary, bool ordered) {
  // the table is read in place and the result written in place, one
  // line and one result row per column
  const arma::mat lines = view_transposed(codes);
  const arma::uword cols =
      lumo::stanza_columns(lines.n_cols, lines.n_rows, window_back, window_forward, ordered);
  ResultBuffer out(lines.n_cols, cols);
  without_lock([&] {
    lumo::accumulate_stanza(lines, window_back, window_forward, binary, ordered,
                            out.transposed());
  });
  return out.release();
}

}  // namespace zelm_module
