// The copies every array makes when it crosses into or out of the core,
// with the finite test riding along.
#pragma once

#include <cstddef>

namespace lumo {

// Copies the row-major `rows` x `cols` array `src` into column-major `dst`
// (or, with rows and cols swapped, a column-major matrix into a row-major
// buffer). With `check_finite` it also returns whether every value is
// finite; without, it returns true.
bool transpose_copy(const double* src, double* dst, std::size_t rows, std::size_t cols,
                    bool check_finite);

// Copies n values from `src` to `dst` in the same order (with dst null,
// only reads them) and returns whether every value is finite.
bool finite_copy(const double* src, double* dst, std::size_t n);

// finite_copy into a destination that is not read again soon: with AVX2
// the values are stored straight to memory, past the cache.
bool finite_stream_copy(const double* src, double* dst, std::size_t n);

}  // namespace lumo
