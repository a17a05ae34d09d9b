// Boolean masks refused where row or column indices belong (docs/errors-and-conversions.md).
#include "module/index_sequences.hpp"

#include <cstring>
#include <stdexcept>

namespace zelm_module {

namespace {

// NumPy's bool scalar: a static type named "bool" ("bool_" before NumPy 2)
// in module "numpy"; NumPy itself is never imported for the test.
bool is_numpy_bool(nb::handle item) {
  nb::handle type = item.type();
  const nb::str name = nb::type_name(type);
  const char* s = name.c_str();
  if (std::strcmp(s, "bool") != 0 && std::strcmp(s, "bool_") != 0) return false;
  const nb::object module = nb::getattr(type, "__module__", nb::none());
  return nb::isinstance<nb::str>(module) &&
         std::strcmp(nb::borrow<nb::str>(module).c_str(), "numpy") == 0;
}

}  // namespace

bool holds_booleans(nb::handle seq) {
  if (!PySequence_Check(seq.ptr())) return false;
  const Py_ssize_t n = PySequence_Size(seq.ptr());
  if (n < 0) throw nb::python_error();
  Py_ssize_t seen = 0;
  // iteration, not indexing: a pandas Series indexes by label
  for (nb::handle item : seq) {
    // a sequence that yields more items than its length claims is read
    // only up to its length, so an endless one cannot hang the call
    if (seen >= n) break;
    if (!PyBool_Check(item.ptr()) && !is_numpy_bool(item)) return false;
    ++seen;
  }
  return seen > 0;
}

void refuse_mask(const char* function, const std::string& path, const char* kind) {
  throw std::invalid_argument(std::string(function) + ": " + path +
                              " holds booleans (a mask?); pass " + kind +
                              " indices such as numpy.flatnonzero(mask)");
}

const std::vector<int>& index_values(const IndexSequence& s, const char* function,
                                     const char* path, const char* kind) {
  if (s.mask) refuse_mask(function, path, kind);
  return s.values;
}

}  // namespace zelm_module
