// New NumPy arrays over result buffers, through NumPy's C API
// (docs/errors-and-conversions.md).
#include "module/result_arrays.hpp"

#include "module/result_memory.hpp"

// The C API table lives in this file alone: no other file includes
// NumPy's headers.
#define NPY_NO_DEPRECATED_API NPY_1_23_API_VERSION
#include <numpy/arrayobject.h>

namespace zelm_module {

static_assert(sizeof(npy_longlong) == 8 && sizeof(npy_double) == 8,
              "results are 64-bit integers and doubles");

namespace {

// The base of every result array: it holds the buffer and gives it back to
// the result memory when the array and every view of it are gone. It lends
// the buffer as writable bytes because NumPy lets a frozen array be made
// writable again (a.setflags(write=True)) only when its base is an array
// or a writable buffer; over a capsule, a result once frozen stayed frozen.
// It costs less than the capsule did (callgrind, instructions per call over
// 1,000 calls: node_positions, 12 units x 8 codes, 38.2k with the capsule,
// 37.0k with this; undirected_connection_key(8) 5.5k against 4.3k).
struct ResultOwner {
  PyObject_HEAD
  void* data;
  Py_ssize_t bytes;
};

// Made once at import and never freed: results may outlive the module.
PyTypeObject* owner_type = nullptr;
freefunc owner_free = nullptr;

void owner_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  release_result_memory(reinterpret_cast<ResultOwner*>(self)->data);
  owner_free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

int owner_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  const ResultOwner* b = reinterpret_cast<ResultOwner*>(self);
  return PyBuffer_FillInfo(view, self, b->data, b->bytes, /*readonly=*/0, flags);
}

PyType_Slot owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(owner_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(owner_getbuffer)},
    {Py_tp_doc, const_cast<char*>("Owner of the memory of a result array of _libzelm.")},
    {0, nullptr}};

// Not instantiable from Python: every instance holds a buffer of the
// result memory.
PyType_Spec owner_spec = {"_libzelm.ResultOwner", sizeof(ResultOwner), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                           owner_slots};

}  // namespace

void import_numpy_api() {
  if (_import_array() < 0) throw nb::python_error();
  if (owner_type != nullptr) return;
  PyObject* type = PyType_FromSpec(&owner_spec);
  if (type == nullptr) throw nb::python_error();
  owner_type = reinterpret_cast<PyTypeObject*>(type);
  owner_free = reinterpret_cast<freefunc>(PyType_GetSlot(owner_type, Py_tp_free));
}

nb::object new_result_array(void* data, ResultType type, int ndim,
                            const std::size_t* shape) {
  npy_intp dims[2];
  npy_intp count = 1;
  for (int i = 0; i < ndim; ++i) {
    dims[i] = static_cast<npy_intp>(shape[i]);
    count *= dims[i];
  }
  PyObject* owner = PyType_GenericAlloc(owner_type, 0);
  if (owner == nullptr) {
    release_result_memory(data);
    throw nb::python_error();
  }
  ResultOwner* b = reinterpret_cast<ResultOwner*>(owner);
  b->data = data;
  b->bytes = static_cast<Py_ssize_t>(count) * 8;
  // int64 as NumPy's long long ('q'), the type results have always had
  // (dtype=int64 in their repr on every platform)
  const int npy_type = type == ResultType::int64 ? NPY_LONGLONG : NPY_DOUBLE;
  PyObject* array = PyArray_New(&PyArray_Type, ndim, dims, npy_type,
                                nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr);
  if (array == nullptr) {
    Py_DECREF(owner);
    throw nb::python_error();
  }
  // steals the owner's reference, also when it fails (the owner then goes,
  // and the buffer with it)
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) < 0) {
    Py_DECREF(array);
    throw nb::python_error();
  }
  return nb::steal(array);
}

}  // namespace zelm_module
