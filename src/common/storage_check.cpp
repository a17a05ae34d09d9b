// The check of caller storage (see storage_check.hpp).
#include "common/storage_check.hpp"

#include <stdexcept>
#include <string>

namespace lumo {

// Compares rows and columns separately, not the element count, so 3x5 storage is refused for a 5x3
// result although both hold 15 values.
void require_storage_size(const char* fn, arma::uword has_rows, arma::uword has_cols,
                          arma::uword rows, arma::uword cols) {
  // The message strings are built only on a mismatch.
  if (has_rows != rows || has_cols != cols)
    throw std::invalid_argument(std::string(fn) + ": the result storage is " +
                                std::to_string(has_rows) + "x" + std::to_string(has_cols) +
                                ", not " + std::to_string(rows) + "x" + std::to_string(cols));
}

}  // namespace lumo
