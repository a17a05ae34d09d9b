// Refuses results that could never fit in this machine's memory before
// anything is allocated, so that a huge result is a MemoryError rather
// than an out-of-memory kill while it is being filled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo {

// The machine's physical memory in bytes (the largest value when unknown),
// read at the first call.
std::uint64_t physical_memory_bytes();

// Throws std::bad_alloc when `copies` matrices of rows x cols 8-byte
// elements (the result and the copy that hands it to the caller) exceed
// the physical memory.
void require_allocatable(std::uint64_t rows, std::uint64_t cols, std::uint64_t copies = 2);

}  // namespace lumo

namespace lumo {

// Asks the kernel to back a large, not yet touched buffer with huge pages,
// which saves hundreds of thousands of page faults when a result of
// hundreds of megabytes is first written. A no-op for small buffers and
// where the kernel does not offer it.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace lumo
