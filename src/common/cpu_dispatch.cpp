// The run-time choice of the AVX2 kernels and its switch (docs/errors-and-conversions.md).
#include "common/cpu_dispatch.hpp"

#include <cstdlib>
#include <cstring>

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

}  // namespace

bool cpu_has_avx2() {
#if LUMO_HAVE_AVX2_KERNELS
  static const bool ok = __builtin_cpu_supports("avx2");
  return ok;
#else
  return false;
#endif
}

bool use_avx2() {
  static const bool ok = cpu_has_avx2() && !disabled("AVX2");
  return ok;
}

}  // namespace lumo
