// Refuses matrices that could never fit in this machine's memory before
// anything is allocated, so that a huge result is a MemoryError rather
// than an out-of-memory kill while it is being filled.
#pragma once

#include <cstdint>

namespace lumo {

// Throws std::bad_alloc when rows x cols doubles exceed the physical memory.
void require_allocatable(std::uint64_t rows, std::uint64_t cols);

}  // namespace lumo
