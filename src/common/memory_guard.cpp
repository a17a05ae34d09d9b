// The refusal of results that cannot fit in memory (docs/errors-and-conversions.md).
#include "common/memory_guard.hpp"

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <limits>
#include <new>

namespace lumo {

namespace {

std::uint64_t read_physical_memory_bytes() {
#if defined(_WIN32)
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return std::numeric_limits<std::uint64_t>::max();
  return status.ullTotalPhys;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
#endif
}

}  // namespace

// Read once: each read is a system call (sysinfo), and every result's
// check asks for it; read per check, they were 4 of the 4 system calls of
// undirected_connection_key(8) and about half its time.
std::uint64_t physical_memory_bytes() {
  static const std::uint64_t bytes = read_physical_memory_bytes();
  return bytes;
}

void require_allocatable(std::uint64_t rows, std::uint64_t cols, std::uint64_t copies) {
  if (rows == 0 || cols == 0 || copies == 0) return;
  std::uint64_t limit = physical_memory_bytes() / 8 / copies;
  if (rows > limit / cols) throw std::bad_alloc();
}

}  // namespace lumo

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace lumo {

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t min_bytes = std::size_t(4) << 20;
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  if (data == nullptr || bytes < min_bytes) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (start + bytes) & ~(huge - 1);
  // advice only: a refusal leaves ordinary pages, so the result is ignored
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace lumo
