// New NumPy arrays over result buffers, through NumPy's C API
// (docs/errors-and-conversions.md).
#include "module/result_arrays.hpp"

// The C API table lives in this file alone: no other file includes
// NumPy's headers.
#define NPY_NO_DEPRECATED_API NPY_1_23_API_VERSION
#include <numpy/arrayobject.h>

namespace zelm_module {

static_assert(sizeof(npy_longlong) == 8 && sizeof(npy_double) == 8,
              "results are 64-bit integers and doubles");

void import_numpy_api() {
  if (_import_array() < 0) throw nb::python_error();
}

nb::object new_result_array(void* data, bool int64, int ndim, const std::size_t* shape,
                            nb::capsule owner) {
  npy_intp dims[2];
  for (int i = 0; i < ndim; ++i) dims[i] = static_cast<npy_intp>(shape[i]);
  // int64 as NumPy's long long ('q'), the type results have always had
  // (dtype=int64 in their repr on every platform)
  PyObject* array = PyArray_New(&PyArray_Type, ndim, dims, int64 ? NPY_LONGLONG : NPY_DOUBLE,
                                nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr);
  if (array == nullptr) throw nb::python_error();
  // steals the capsule's reference, also when it fails (the array then
  // frees it, and the buffer with it, when it goes)
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner.release().ptr()) < 0) {
    Py_DECREF(array);
    throw nb::python_error();
  }
  return nb::steal(array);
}

}  // namespace zelm_module
