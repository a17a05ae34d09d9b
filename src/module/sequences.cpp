// Python sequences read into the core's values; boolean masks refused
// where row or column indices belong (docs/errors-and-conversions.md).
#include "module/sequences.hpp"

#include "module/convert.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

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

// One group of a pair, group_pairs[pair][side]: any sequence of
// non-negative integers, but not a boolean mask.
arma::uvec read_group(nb::handle group, std::size_t pair, int side) {
  if (!PySequence_Check(group.ptr())) throw std::bad_cast();
  const Py_ssize_t n = PySequence_Size(group.ptr());
  if (n < 0) throw nb::python_error();
  // allocated before the mask test, so that a length beyond memory fails
  // at once rather than after reading that many items
  arma::uvec out(static_cast<arma::uword>(n), arma::fill::zeros);
  if (holds_booleans(group))
    refuse_mask("means_rotation",
                "group_pairs[" + std::to_string(pair) + "][" + std::to_string(side) + "]",
                "row");
  // every item held before any is converted: an item's __index__ may
  // change the group
  std::vector<nb::object> items;
  for (nb::handle item : group) {
    // a sequence that yields more items than its length claims is cut at
    // its length, so nothing is written past the vector
    if (items.size() >= out.n_elem) break;
    items.push_back(nb::borrow(item));
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    out[i] = static_cast<arma::uword>(nb::cast<std::uint64_t>(items[i]));
  return out;
}

}  // namespace

std::vector<nb::object> held_items(const nb::list& list) {
  // (nanobind's list macros: the stable ABI has no PyList_GET_*)
  const Py_ssize_t k = NB_LIST_GET_SIZE(list.ptr());
  std::vector<nb::object> items;
  items.reserve(static_cast<std::size_t>(k));
  for (Py_ssize_t i = 0; i < k; ++i) items.push_back(nb::borrow(NB_LIST_GET_ITEM(list.ptr(), i)));
  return items;
}

std::vector<lumo::GroupPair> read_group_pairs(const nb::list& group_pairs) {
  const std::vector<nb::object> elems = held_items(group_pairs);
  std::vector<lumo::GroupPair> pairs;
  pairs.reserve(elems.size());
  for (std::size_t i = 0; i < elems.size(); ++i) {
    nb::handle elem = elems[i];
    if (!PySequence_Check(elem.ptr())) throw std::bad_cast();
    const Py_ssize_t len = PySequence_Size(elem.ptr());
    if (len < 0) throw nb::python_error();
    if (len != 2)
      throw std::runtime_error("group_pairs[" + std::to_string(i) +
                               "] must be a length-2 sequence (a, b)");
    nb::object a = nb::steal(PySequence_GetItem(elem.ptr(), 0));
    if (!a.is_valid()) throw nb::python_error();
    nb::object b = nb::steal(PySequence_GetItem(elem.ptr(), 1));
    if (!b.is_valid()) throw nb::python_error();
    lumo::GroupPair pair;
    pair.a = read_group(a, i, 0);
    pair.b = read_group(b, i, 1);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::vector<arma::mat> read_conversations(const nb::list& conversations) {
  const std::vector<nb::object> items = held_items(conversations);
  std::vector<arma::mat> convs;
  convs.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = "ccd_window: conversations[" + std::to_string(i) + "]";
    InMat item;
    if (!nb::try_cast<InMat>(items[i], item, /*convert=*/true))
      // the kind of error every other unconvertible argument gives
      throw nb::type_error((name + " is not a 2-D numeric array").c_str());
    // A NaN or Inf would turn every lag's statistic NaN and leave no peak,
    // so that the call quietly answered window 1.
    bool finite = true;
    convs.push_back(to_mat(item, &finite));
    require_finite(finite, name.c_str());
  }
  return convs;
}

bool read_index_list(nb::handle src, std::uint8_t flags, nb::detail::cleanup_list* cleanup,
                     std::vector<int>& out) noexcept {
  nb::object held;
  if (PyList_CheckExact(src.ptr())) {
    // the copy the binding library makes of any other sequence
    held = nb::steal(PyList_AsTuple(src.ptr()));
    if (!held.is_valid()) {
      PyErr_Clear();
      return false;
    }
    src = held;
  }
  nb::detail::make_caster<std::vector<int>> values;
  if (!values.from_python(src, flags, cleanup)) return false;
  out = std::move(values.value);
  return true;
}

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
