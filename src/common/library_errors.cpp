// The library's error texts, thrown where the core checks first (docs/errors-and-conversions.md).
#include "common/library_errors.hpp"

#include <stdexcept>
#include <string>

namespace lumo {

void bounds_error(Access access) {
  switch (access) {
    case Access::element:
      throw std::out_of_range("Mat::operator(): index out of bounds");
    case Access::elem:
      throw std::out_of_range("Mat::elem(): index out of bounds");
    case Access::col:
      throw std::out_of_range("Mat::col(): index out of bounds");
    case Access::row:
      throw std::out_of_range("Mat::row(): index out of bounds");
    case Access::rows:
      break;
  }
  throw std::out_of_range("Mat::rows(): indices out of bounds or incorrectly used");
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
