// Result buffers: allocated with their size in a header, freed through
// the base object NumPy keeps, and a few freed mid-size ones kept for reuse
// (see result_memory.hpp).
#include "module/result_memory.hpp"

#include "common/memory_guard.hpp"

#include <armadillo>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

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

// From 128 KB (the allocator's own first threshold) a buffer is a mapping
// of its own, unmapped when it is freed, so that what a caller drops goes
// back to the system whatever the allocator did before. The allocator's
// threshold is not fixed: once it has freed a large block, it places blocks
// up to that size (up to 32 MB) on its heap, where a freed one below a
// block still in use stays resident. Six pairs of
// directed_connection_key(1500) made after a 30 MB NumPy array was
// dropped, a small array kept after each pair (python bench/memory_kept.py,
// its last row): 206 MB resident after they were dropped from the
// allocator's heap, 0.0 MB mapped. The price is fresh pages for each result
// of over 16 MB, which the kept buffers never hold, where the allocator
// would reuse its heap:
// python bench/compare_builds.py A.so B.so --only "deflate 20000", B with
// map_large false, 8.9 against 15.9 ms a call, and 16.2 against 9.0 ms
// turned about (a 29 MB result); the directed_connection_key 1500 row the
// same both ways (13.9 and 14.0 ms, 14.0 and 11.6 ms). Under
// AddressSanitizer the allocator serves every size, so that it sees each
// result's bounds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMO_ADDRESS_SANITIZER 1
#endif
#if (defined(__unix__) || defined(__APPLE__)) && !defined(LUMO_ADDRESS_SANITIZER)
constexpr bool map_large = true;
#else
constexpr bool map_large = false;
#endif
constexpr std::size_t map_min_bytes = std::size_t(128) << 10;

bool mapped(std::size_t bytes) { return map_large && bytes >= map_min_bytes; }

unsigned char* allocate(std::size_t bytes) {
  if (bytes > SIZE_MAX - header_bytes) throw std::bad_alloc();
  void* base = nullptr;
#if (defined(__unix__) || defined(__APPLE__))
  if (mapped(bytes)) {
    base = mmap(nullptr, header_bytes + bytes, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    return static_cast<unsigned char*>(base);
  }
#endif
  base = std::malloc(header_bytes + bytes);
  if (base == nullptr) throw std::bad_alloc();
  return static_cast<unsigned char*>(base);
}

void deallocate(unsigned char* base, std::size_t bytes) noexcept {
#if (defined(__unix__) || defined(__APPLE__))
  if (mapped(bytes)) {
    munmap(base, header_bytes + bytes);
    return;
  }
#endif
  std::free(base);
}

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
    // the smallest kept buffer that holds the result with at most as much
    // again to spare (its size stays in its header): a loop of calls of
    // different sizes finds its pages already mapped too. python
    // bench/compare_builds.py A.so B.so --only "conversations, one call",
    // B taking only a kept buffer of the very size: 144 against 195 ms, and
    // 109 against 269 ms turned about; against a build whose buffers come
    // from the allocator at every size (the one before buffers were
    // mapped), 94 against 107 ms and 89 against 114 ms.
    std::size_t best = kept.buffers.size();
    for (std::size_t i = 0; i < kept.buffers.size(); ++i) {
      const std::size_t capacity = kept.buffers[i].bytes;
      if (capacity >= bytes && capacity / 2 <= bytes &&
          (best == kept.buffers.size() || capacity < kept.buffers[best].bytes))
        best = i;
    }
    if (best != kept.buffers.size()) {
      unsigned char* base = kept.buffers[best].base;
      kept.total -= kept.buffers[best].bytes;
      kept.buffers.erase(kept.buffers.begin() + static_cast<std::ptrdiff_t>(best));
      return base + header_bytes;
    }
  }
  unsigned char* base = allocate(bytes);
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
    for (std::size_t i = 0; i < n_evicted; ++i) {
      std::size_t evicted_bytes;
      std::memcpy(&evicted_bytes, evicted[i], sizeof evicted_bytes);
      deallocate(evicted[i], evicted_bytes);
    }
    return;
  }
  deallocate(base, bytes);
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
