// The memory of the module's results: every array a function returns has
// its buffer from here and gives it back here when NumPy frees it. A few
// freed mid-size buffers are kept (16 MB in all at most) so that a loop of
// calls finds its buffers already mapped (a kept buffer serves a result of
// its size down to half of it); larger ones, and any
// beyond that bound, go straight back to the system (each buffer from
// 128 KB up is a mapping of its own), so that what callers drop is given
// back whatever the allocator's history.
#pragma once

#include <cstddef>

namespace zelm_module {

// The storage of a new result: `n` elements of T, owned here until
// release() passes ownership to the caller, who gives the buffer back with
// release_result_memory (the base object that the NumPy array keeps does).
// The core writes every element of a result, so it is not zeroed.
template <typename T>
class ResultStorage {
 public:
  explicit ResultStorage(std::size_t n);
  ResultStorage(const ResultStorage&) = delete;
  ResultStorage& operator=(const ResultStorage&) = delete;
  ~ResultStorage();
  T* data() { return data_; }
  T* release();

 private:
  T* data_;
};

// Gives back a buffer that ResultStorage::release() handed over.
void release_result_memory(void* data) noexcept;

}  // namespace zelm_module
