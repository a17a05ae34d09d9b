// Result buffers: allocated with their size in a header, freed through
// the base object NumPy keeps, and a few freed mid-size ones kept for reuse
// (see result_memory.hpp).
#include "module/result_memory.hpp"

#include "common/memory_guard.hpp"

#include <armadillo>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace zelm_module {

namespace {

// Why keep any: from 128 KB the allocator may map each buffer afresh, and
// it always does where MALLOC_TRIM_THRESHOLD_ is set (as Dask sets it for
// its workers), so that a loop of calls of one size meets fresh pages on
// every call, each zeroed by the kernel at its first write. A fit of 2,500
// units x 190 dimensions with that setting (the loop row of
// MALLOC_TRIM_THRESHOLD_=65536 python bench/bench.py nodes, against a
// build with keep_slots 0): 1,954 page faults and 9 ms a call without kept
// buffers, 0-52 and 2 ms with them (0.74x NumPy without, 2.6x with); with
// the allocator's defaults the two measure the same. Such a fit returns 8 MB
// from 128 KB up, so 16 MB keeps the buffers of the call before; larger
// buffers are given back at once.
constexpr std::size_t keep_min_bytes = std::size_t(128) << 10;
constexpr std::size_t keep_max_total = std::size_t(16) << 20;
constexpr std::size_t keep_slots = 4;
constexpr std::size_t header_bytes = 64;

struct KeptBuffer {
  unsigned char* base;
  std::size_t bytes;
};

// Never destroyed: NumPy may free a result after this library's static
// objects are gone, at interpreter exit.
struct KeptBuffers {
  std::mutex mutex;
  std::vector<KeptBuffer> buffers;  // at most keep_slots, reserved up front
  std::size_t total = 0;
  KeptBuffers() { buffers.reserve(keep_slots); }
};

KeptBuffers& kept_buffers() {
  static KeptBuffers* kept = new KeptBuffers();
  return *kept;
}

void* acquire_result_memory(std::size_t bytes) {
  if (bytes >= keep_min_bytes && bytes <= keep_max_total) {
    KeptBuffers& kept = kept_buffers();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (std::size_t i = 0; i < kept.buffers.size(); ++i)
      if (kept.buffers[i].bytes == bytes) {
        unsigned char* base = kept.buffers[i].base;
        kept.total -= bytes;
        kept.buffers.erase(kept.buffers.begin() + static_cast<std::ptrdiff_t>(i));
        return base + header_bytes;
      }
  }
  if (bytes > SIZE_MAX - header_bytes) throw std::bad_alloc();
  unsigned char* base = static_cast<unsigned char*>(std::malloc(header_bytes + bytes));
  if (base == nullptr) throw std::bad_alloc();
  std::memcpy(base, &bytes, sizeof bytes);
  lumo::advise_huge_pages(base + header_bytes, bytes);
  return base + header_bytes;
}

}  // namespace

void release_result_memory(void* data) noexcept {
  unsigned char* base = static_cast<unsigned char*>(data) - header_bytes;
  std::size_t bytes;
  std::memcpy(&bytes, base, sizeof bytes);
  if (bytes >= keep_min_bytes && bytes <= keep_max_total) {
    // the oldest kept buffers make room: the latest freed is the likeliest
    // to be asked for next
    unsigned char* evicted[keep_slots];
    std::size_t n_evicted = 0;
    {
      KeptBuffers& kept = kept_buffers();
      std::lock_guard<std::mutex> lock(kept.mutex);
      while (!kept.buffers.empty() && (kept.buffers.size() == keep_slots ||
                                       kept.total + bytes > keep_max_total)) {
        evicted[n_evicted++] = kept.buffers.front().base;
        kept.total -= kept.buffers.front().bytes;
        kept.buffers.erase(kept.buffers.begin());
      }
      kept.buffers.push_back({base, bytes});  // within the reserved capacity
      kept.total += bytes;
    }
    for (std::size_t i = 0; i < n_evicted; ++i) std::free(evicted[i]);
    return;
  }
  std::free(base);
}

template <typename T>
ResultStorage<T>::ResultStorage(std::size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  data_ = static_cast<T*>(acquire_result_memory(n * sizeof(T)));
}

template <typename T>
ResultStorage<T>::~ResultStorage() {
  if (data_ != nullptr) release_result_memory(data_);
}

template <typename T>
T* ResultStorage<T>::release() {
  T* data = data_;
  data_ = nullptr;
  return data;
}

template class ResultStorage<double>;
template class ResultStorage<arma::uword>;

}  // namespace zelm_module
