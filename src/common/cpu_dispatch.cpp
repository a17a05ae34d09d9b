// The run-time choice of the AVX2 kernels and its switch (docs/errors-and-conversions.md).
#include "common/cpu_dispatch.hpp"

#include <cstdlib>
#include <cstring>

#if LUMO_HAVE_AVX2_KERNELS
#include <cpuid.h>
#endif

namespace lumo {

namespace {

bool disabled(const char* feature) {
  const char* list = std::getenv("LIBZELM_DISABLE_CPU_FEATURES");
  if (list == nullptr) return false;
  // whole words of the list, separated by anything but letters and digits
  const std::size_t n = std::strlen(feature);
  for (const char* p = std::strstr(list, feature); p != nullptr; p = std::strstr(p + 1, feature)) {
    const auto word = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if ((p == list || !word(p[-1])) && !word(p[n])) return true;
  }
  return false;
}

#if LUMO_HAVE_AVX2_KERNELS
// The processor is asked itself, not through __builtin_cpu_supports: the
// release wheels' toolchain (Zig's clang) never fills the table that
// builtin reads. AVX2 (leaf 7, EBX) on a system that saves the YMM
// registers (OSXSAVE, XCR0 bits 1 and 2).
bool processor_has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}
#endif

}  // namespace

bool cpu_has_avx2() {
#if LUMO_HAVE_AVX2_KERNELS
  static const bool ok = processor_has_avx2();
  return ok;
#else
  return false;
#endif
}

bool use_avx2() {
  static const bool ok = cpu_has_avx2() && !disabled("AVX2");
  return ok;
}

void choose_kernels() { use_avx2(); }

}  // namespace lumo
