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
  const arma::mat c = to_mat(codes);
  return to_numpy(lumo::accumulate_stanza(c, window_back, window_forward, binary, ordered));
}

}  // namespace zelm_module
