#include "common/memory_guard.hpp"

#include <unistd.h>

#include <limits>
#include <new>

namespace lumo {

namespace {

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace

void require_allocatable(std::uint64_t rows, std::uint64_t cols) {
  if (rows == 0 || cols == 0) return;
  const std::uint64_t limit = physical_memory_bytes() / sizeof(double);
  if (rows > limit / cols) throw std::bad_alloc();
}

}  // namespace lumo
