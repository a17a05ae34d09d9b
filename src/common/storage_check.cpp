// The check of caller storage (see storage_check.hpp).
#include "common/storage_check.hpp"

#include <stdexcept>
#include <string>

namespace lumo {

void require_storage(const char* fn, const arma::mat& out, arma::uword rows,
                     arma::uword cols) {
  if (out.n_rows != rows || out.n_cols != cols)
    throw std::invalid_argument(std::string(fn) + ": the result storage is " +
                                std::to_string(out.n_rows) + "x" +
                                std::to_string(out.n_cols) + ", not " +
                                std::to_string(rows) + "x" + std::to_string(cols));
}

}  // namespace lumo
