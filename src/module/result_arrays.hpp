// The NumPy arrays the module returns: made with NumPy's own C API over a
// buffer from the result memory, which the array's base (a ResultOwner,
// result_arrays.cpp) gives back when NumPy frees the array.
//
// Why not nanobind's ndarray export: it wraps each result in a Python
// object of its own and hands that to numpy.asarray, which reads it back
// through the buffer protocol, and freeing the array frees the wrapper too.
// Measured by python bench/floor.py A.so B.so, A built from commit 6319047
// (the export), B from 9b159c2 (NumPy's C API), the two turn about in one
// process (fastest of 7 rounds, busy 2-core machine, two runs):
// node_positions of 12 units x 8 codes, which returns four arrays, 56.2
// and 24.3 us a call with the export against 37.2 and 16.3 us;
// undirected_connection_key(8) 12.4 and 4.8 against 5.1 and 1.9 us.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <cstdint>

namespace zelm_module {

namespace nb = nanobind;

// Loads NumPy's C API table and makes the type of the results' bases;
// called once when the module is imported.
void import_numpy_api();

// The element types of the results.
enum class ResultType { float64, int64 };

// A new C-order array of `ndim` (1 or 2) dimensions of `type` over `data`, a buffer handed over by
// ResultStorage::release(), which the array's base gives back. Raises
// Python's error (nb::python_error) if the array cannot be made; `data` is
// then given back at once.
nb::object new_result_array(void* data, ResultType type, int ndim,
                            const std::size_t* shape);

// A result array as returned to Python; the type names the element type
// and dimension count for the stubs, exactly as nanobind's ndarray would.
template <typename T, int N>
struct ResultArray {
  nb::object array;
};

}  // namespace zelm_module

namespace nanobind::detail {

template <typename T, int N>
struct type_caster<zelm_module::ResultArray<T, N>> {
  using Array = zelm_module::ResultArray<T, N>;
  NB_TYPE_CASTER(Array, (make_caster<ndarray<numpy, T, ndim<N>>>::Name))

  bool from_python(handle, uint32_t, cleanup_list*) noexcept { return false; }
  static handle from_cpp(Array&& v, rv_policy, cleanup_list*) noexcept {
    return v.array.release();
  }
  static handle from_cpp(const Array& v, rv_policy, cleanup_list*) noexcept {
    return v.array.inc_ref();
  }
};

}  // namespace nanobind::detail
