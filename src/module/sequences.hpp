// Python sequences read into the core's values, in one idiom: every
// element of a list is held by a reference before any of them is read,
// since reading one (its __len__, __iter__, __index__, an array-like's
// export) may run Python code that changes the list.
//
// Index sequences that arrive as boolean masks: a group or index sequence
// whose items are all booleans (a list of
// True/False, a pandas bool Series, a NumPy bool array) can only be a mask:
// read by the int rule it would become the row numbers 1 and 0. Such a
// sequence is refused with a message that names the function, the argument
// and the fix. Ints and mixed sequences keep the int rule (True counts
// as 1), and an empty sequence is not a mask.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <lumo/lumo.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelm_module {

namespace nb = nanobind;

// The elements of `list` as it is now, each held by a reference.
std::vector<nb::object> held_items(const nb::list& list);

// means_rotation's group pairs: each element a length-2 sequence (a, b) of
// non-negative row indices (not a boolean mask). Throws std::runtime_error
// "group_pairs[i] must be a length-2 sequence (a, b)", std::bad_cast for
// an element or group that is no sequence, std::invalid_argument for a
// mask; an interpreter error raised while reading propagates.
std::vector<lumo::GroupPair> read_group_pairs(const nb::list& group_pairs);

// ccd_window's conversations, each converted to a matrix. Throws
// nb::type_error "ccd_window: conversations[i] is not a 2-D numeric array"
// and std::invalid_argument "ccd_window: conversations[i] contains NaN or
// Inf — ..." at the first element that is so, in list order.
std::vector<arma::mat> read_conversations(const nb::list& conversations);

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

// An int-sequence argument (from_, to): converted exactly as std::vector<int>
// is (any sequence but str and bytes, each item an int or an object with
// __index__; anything else fails to match), and through held items: an
// item's __index__ may run Python code that changes the list, or let
// another thread change it, while the binding library reads a list's own
// item array in place. A list is therefore read from a tuple copy, which
// holds every item; other sequences are copied so by the binding library
// itself.
struct IndexList : std::vector<int> {};

// Reads `src` into `out` as IndexList does; false, with no Python error
// set, where it does not match.
bool read_index_list(nb::handle src, std::uint8_t flags, nb::detail::cleanup_list* cleanup,
                     std::vector<int>& out) noexcept;

// An int-sequence argument, converted as IndexList is, except that a
// boolean mask is only recorded (`mask`), for the binding to refuse with
// the argument's name once every argument has matched.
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
  // the same signature text as a std::vector<int> parameter
  NB_TYPE_CASTER(zelm_module::IndexSequence, make_caster<std::vector<int>>::Name)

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
    value.mask = false;
    return zelm_module::read_index_list(src, flags, cleanup, value.values);
  }
};

template <>
struct type_caster<zelm_module::IndexList> {
  // the same signature text as a std::vector<int> parameter
  NB_TYPE_CASTER(zelm_module::IndexList, make_caster<std::vector<int>>::Name)

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    return zelm_module::read_index_list(src, flags, cleanup, value);
  }
};

}  // namespace nanobind::detail
