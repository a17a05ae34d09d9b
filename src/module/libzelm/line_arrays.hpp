// The array arguments of line_weights: a table of coded lines in one of
// the code types the core reads in place, and one integer per line.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <lumo/lumo.hpp>

#include <cstdint>

namespace zelm_module {

namespace nb = nanobind;

template <typename T>
using LineTable = nb::ndarray<const T, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
template <typename T>
using LineColumn = nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// codes: float64 (other numeric arrays converted to it, as every 2-D
// array argument of _libzelm is), or 8-bit codes (bool, int8, uint8) read
// in place when in C order. The held array keeps the memory alive.
struct CodesArray {
  LineTable<double> f64;
  LineTable<std::uint8_t> u8;
  LineTable<std::int8_t> i8;
  LineTable<bool> b8;
  lumo::CodedLines lines;
};

// conversation and unit: int32 or int64 read in place when contiguous;
// another integer array is converted to int64. No float or bool array is
// taken: an id must never be rounded.
struct IntegersArray {
  LineColumn<std::int32_t> i32;
  LineColumn<std::int64_t> i64;
  lumo::LineIntegers column;
};

}  // namespace zelm_module

namespace nanobind::detail {

template <>
struct type_caster<zelm_module::CodesArray> {
  NB_TYPE_CASTER(zelm_module::CodesArray,
                 const_name("ndarray[dtype=float64 | uint8 | int8 | bool, shape=(*, *), "
                            "order='C', device='cpu']"))

  template <typename T>
  static bool take(handle src, uint8_t flags, cleanup_list* cleanup,
                   zelm_module::LineTable<T>& out) noexcept {
    make_caster<zelm_module::LineTable<T>> c;
    if (!c.from_python(src, flags, cleanup)) return false;
    out = c.value;
    return true;
  }

  template <typename T>
  void describe(const zelm_module::LineTable<T>& a, lumo::CodeType type) noexcept {
    value.lines = {a.data(), type, a.shape(0), a.shape(1)};
  }

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    using lumo::CodeType;
    const uint8_t exact = flags & ~static_cast<uint8_t>(cast_flags::convert);
    if (take(src, exact, cleanup, value.u8)) return describe(value.u8, CodeType::uint8), true;
    if (take(src, exact, cleanup, value.b8)) return describe(value.b8, CodeType::boolean), true;
    if (take(src, exact, cleanup, value.i8)) return describe(value.i8, CodeType::int8), true;
    // float64 in place, or anything else converted to float64 C order
    if (take(src, flags, cleanup, value.f64)) return describe(value.f64, CodeType::float64), true;
    return false;
  }
};

template <>
struct type_caster<zelm_module::IntegersArray> {
  NB_TYPE_CASTER(zelm_module::IntegersArray,
                 const_name("ndarray[dtype=int32 | int64, shape=(*), device='cpu']"))

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    const uint8_t exact = flags & ~static_cast<uint8_t>(cast_flags::convert);
    make_caster<zelm_module::LineColumn<std::int64_t>> wide;
    make_caster<zelm_module::LineColumn<std::int32_t>> narrow;
    if (wide.from_python(src, exact, cleanup)) return keep(wide.value), true;
    if (narrow.from_python(src, exact, cleanup)) return keep(narrow.value), true;
    if (!(flags & static_cast<uint8_t>(cast_flags::convert))) return false;
    // another integer array (or a strided one): converted to int64
    make_caster<ndarray<ro, ndim<1>, device::cpu>> any;
    if (!any.from_python(src, exact, cleanup)) return false;
    const uint8_t code = any.value.dtype().code;
    if (code != static_cast<uint8_t>(dlpack::dtype_code::Int) &&
        code != static_cast<uint8_t>(dlpack::dtype_code::UInt))
      return false;
    if (wide.from_python(src, flags, cleanup)) return keep(wide.value), true;
    return false;
  }

 private:
  void keep(const zelm_module::LineColumn<std::int64_t>& a) noexcept {
    value.i64 = a;
    value.column = {a.data(), true, a.shape(0)};
  }
  void keep(const zelm_module::LineColumn<std::int32_t>& a) noexcept {
    value.i32 = a;
    value.column = {a.data(), false, a.shape(0)};
  }
};

}  // namespace nanobind::detail
