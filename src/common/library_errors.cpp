// The library's error texts, thrown where the core checks first (docs/errors-and-conversions.md).
#include "common/library_errors.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace lumo {

void bounds_error(Access access) {
  // one text per member of Access, in its order
  static constexpr const char* texts[] = {
      "Mat::operator(): index out of bounds",
      "Mat::elem(): index out of bounds",
      "Mat::col(): index out of bounds",
      "Mat::row(): index out of bounds",
      "Mat::rows(): indices out of bounds or incorrectly used",
  };
  static_assert(sizeof(texts) / sizeof(texts[0]) == static_cast<std::size_t>(Access::rows) + 1,
                "a text for every Access");
  // an Access is one of its members, so the index is within the table
  throw std::out_of_range(texts[static_cast<std::size_t>(access)]);
}

void size_error(const char* operation, arma::uword a_rows, arma::uword a_cols,
                arma::uword b_rows, arma::uword b_cols) {
  throw std::logic_error(std::string(operation) + ": incompatible matrix dimensions: " +
                         std::to_string(a_rows) + "x" + std::to_string(a_cols) + " and " +
                         std::to_string(b_rows) + "x" + std::to_string(b_cols));
}

void blas_size_error() {
  throw std::runtime_error(
      "integer overflow: matrix dimensions are too large for integer type used by BLAS and "
      "LAPACK");
}

}  // namespace lumo
