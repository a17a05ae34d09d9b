// Index sequences that arrive as boolean masks.
//
// A group or index sequence whose items are all booleans (a list of
// True/False, a pandas bool Series, a NumPy bool array) can only be a mask:
// read by the int rule it would become the row numbers 1 and 0. Such a
// sequence is refused with a message that names the function, the argument
// and the fix. Ints and mixed sequences keep the int rule (True counts
// as 1), and an empty sequence is not a mask.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

namespace zelm_module {

namespace nb = nanobind;

// Whether `seq` is a sequence that yields at least one item and whose items,
// up to its length, are all Python or NumPy booleans. Reading stops at the
// first other item, so an index list costs one item. An interpreter error
// raised while reading propagates.
bool holds_booleans(nb::handle seq);

// Throws std::invalid_argument "<function>: <path> holds booleans (a
// mask?); pass <kind> indices such as numpy.flatnonzero(mask)", with kind
// "row" or "column".
[[noreturn]] void refuse_mask(const char* function, const std::string& path,
                              const char* kind);

// An int-sequence argument, converted exactly as std::vector<int> is, except
// that a boolean mask is only recorded (`mask`), for the binding to refuse
// with the argument's name once every argument has matched.
struct IndexSequence {
  std::vector<int> values;
  bool mask = false;
};

// The values of `s`, or refuse_mask(function, path, kind) if it was a mask.
const std::vector<int>& index_values(const IndexSequence& s, const char* function,
                                     const char* path, const char* kind);

}  // namespace zelm_module

namespace nanobind::detail {

template <>
struct type_caster<zelm_module::IndexSequence> {
  using Values = make_caster<std::vector<int>>;
  // the same signature text as a std::vector<int> parameter
  NB_TYPE_CASTER(zelm_module::IndexSequence, Values::Name)

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    bool mask = false;
    try {
      mask = zelm_module::holds_booleans(src);
    } catch (...) {
      // unreadable here: the int-sequence conversion decides, as before
      PyErr_Clear();
    }
    if (mask) {
      value.values.clear();
      value.mask = true;
      return true;
    }
    Values values;
    if (!values.from_python(src, flags, cleanup)) return false;
    value.values = std::move(values.value);
    value.mask = false;
    return true;
  }
};

}  // namespace nanobind::detail
