// The one copy every array makes when it crosses into or out of the core.
#pragma once

#include <cstddef>

namespace lumo {

// Copies the row-major `rows` x `cols` array `src` into column-major `dst`
// (or, with rows and cols swapped, a column-major matrix into a row-major
// buffer). With `check_finite` it also returns whether every value is
// finite; without, it returns true.
bool transpose_copy(const double* src, double* dst, std::size_t rows, std::size_t cols,
                    bool check_finite);

}  // namespace lumo
