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

// Copies n values from `src` to `dst` in the same order (with dst null,
// only reads them) and returns whether every value is finite.
bool finite_copy(const double* src, double* dst, std::size_t n);

// finite_copy into a destination that is not read again soon: with AVX2
// the values are stored straight to memory, past the cache.
bool finite_stream_copy(const double* src, double* dst, std::size_t n);

// finite_stream_copy's AVX2 kernel (finite_stream_copy_avx2.cpp). Call
// only where use_avx2().
bool finite_stream_copy_avx2(const double* src, double* dst, std::size_t n);

// transpose_copy's AVX2 kernel (transpose_copy_avx2.cpp), the same bytes
// and the same finite test. Call only where use_avx2(), with rows >= 8.
bool transpose_copy_avx2(const double* src, double* dst, std::size_t rows, std::size_t cols,
                         bool check_finite);

}  // namespace lumo
