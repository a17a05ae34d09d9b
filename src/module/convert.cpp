// Conversions between NumPy arrays and the core's matrices (docs/errors-and-conversions.md).
#include "module/convert.hpp"

#include "common/memory_guard.hpp"
#include "common/transpose_copy.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace zelm_module {

namespace {

template <typename T>
nb::capsule owner_of(T* buf) {
  return nb::capsule(buf, [](void* p) noexcept { delete[] static_cast<T*>(p); });
}

}  // namespace

arma::mat to_mat(const InMat& a, bool* finite) {
  const std::size_t r = a.shape(0), c = a.shape(1);
  arma::mat m(r, c, arma::fill::none);
  lumo::advise_huge_pages(m.memptr(), m.n_elem * sizeof(double));
  const bool ok = lumo::transpose_copy(a.data(), m.memptr(), r, c, finite != nullptr);
  if (finite) *finite = ok;
  return m;
}

const arma::mat view_transposed(const InMat& a) {
  // copy_aux_mem = false, strict = true: an alias that can never reallocate
  return arma::mat(const_cast<double*>(a.data()), a.shape(1), a.shape(0), false, true);
}

// rows * cols elements, refused (std::bad_alloc) when they could never fit
// in memory, before the product can wrap
static std::size_t result_size(std::size_t rows, std::size_t cols) {
  lumo::require_allocatable(rows, cols, 1);
  return rows * cols;
}

namespace {

// Result buffers of at least this size are kept for reuse when NumPy frees
// them, up to a few and a total size. A new large buffer costs the kernel
// zeroing every page at its first write (half the time of the connection
// keys, measured with perf); a kept one is written over at once. The
// allocator itself maps buffers from this size on (its default threshold)
// and, even once it keeps them in its heap, gives the freed memory back
// when enough of it lies at the top, so that a loop of calls of one size
// met fresh pages on every call (a fit of 2,500 units: 1,800 page faults,
// 15 ms a call instead of 3.5). Each buffer carries its size in a header
// before its data.
constexpr std::size_t reuse_min_bytes = std::size_t(128) << 10;
constexpr std::size_t reuse_max_total = std::size_t(256) << 20;
constexpr std::size_t reuse_slots = 4;
constexpr std::size_t header_bytes = 64;

struct KeptBuffer {
  unsigned char* base;
  std::size_t bytes;
};

// Never destroyed: NumPy may free a result after this library's static
// objects are gone, at interpreter exit.
struct KeptBuffers {
  std::mutex mutex;
  std::vector<KeptBuffer> buffers;  // at most reuse_slots, reserved up front
  std::size_t total = 0;
  KeptBuffers() { buffers.reserve(reuse_slots); }
};

KeptBuffers& kept_buffers() {
  static KeptBuffers* kept = new KeptBuffers();
  return *kept;
}

void* acquire_result_memory(std::size_t bytes) {
  if (bytes >= reuse_min_bytes) {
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
  unsigned char* base = static_cast<unsigned char*>(std::malloc(header_bytes + bytes));
  if (base == nullptr) throw std::bad_alloc();
  std::memcpy(base, &bytes, sizeof bytes);
  lumo::advise_huge_pages(base + header_bytes, bytes);
  return base + header_bytes;
}

void release_result_memory(void* data) noexcept {
  unsigned char* base = static_cast<unsigned char*>(data) - header_bytes;
  std::size_t bytes;
  std::memcpy(&bytes, base, sizeof bytes);
  if (bytes >= reuse_min_bytes && bytes <= reuse_max_total) {
    // the oldest kept buffers make room: the latest freed is the likeliest
    // to be asked for next
    unsigned char* evicted[reuse_slots];
    std::size_t n_evicted = 0;
    {
      KeptBuffers& kept = kept_buffers();
      std::lock_guard<std::mutex> lock(kept.mutex);
      while (!kept.buffers.empty() && (kept.buffers.size() == reuse_slots ||
                                       kept.total + bytes > reuse_max_total)) {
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

}  // namespace

template <typename T>
ResultStorage<T>::ResultStorage(std::size_t n)
    : data_(static_cast<T*>(acquire_result_memory(n * sizeof(T)))) {}

template <typename T>
ResultStorage<T>::~ResultStorage() {
  if (data_ != nullptr) release_result_memory(data_);
}

template <typename T>
nb::capsule ResultStorage<T>::release() {
  nb::capsule owner(data_, [](void* p) noexcept { release_result_memory(p); });
  data_ = nullptr;
  return owner;
}

template class ResultStorage<double>;
template class ResultStorage<arma::uword>;

ResultBuffer::ResultBuffer(std::size_t rows, std::size_t cols)
    : storage_(result_size(rows, cols)),
      rows_(rows),
      cols_(cols),
      view_(storage_.data(), cols, rows, false, true) {}

OutMat ResultBuffer::release() {
  double* data = storage_.data();
  return OutMat(data, {rows_, cols_}, storage_.release());
}

static_assert(sizeof(arma::uword) == sizeof(std::int64_t),
              "index results hand 64-bit Armadillo indices to NumPy as int64");

IndexResultBuffer::IndexResultBuffer(std::size_t n)
    : storage_(result_size(n, 1)), n_(n), view_(storage_.data(), n, false, true) {}

OutIndex IndexResultBuffer::release() {
  arma::uword* data = storage_.data();
  return OutIndex(data, {n_}, storage_.release());
}

arma::vec to_vec(const InVec& a) {
  const std::size_t n = a.shape(0);
  arma::vec v(n, arma::fill::none);
  if (n != 0) std::copy_n(a.data(), n, v.memptr());
  return v;
}

arma::uvec to_uvec(const std::vector<int>& v) {
  arma::uvec out(v.size(), arma::fill::none);
  for (std::size_t i = 0; i < v.size(); ++i)
    out[i] = static_cast<arma::uword>(static_cast<std::int64_t>(v[i]));
  return out;
}

OutMat to_numpy(const arma::mat& m) {
  const std::size_t r = m.n_rows, c = m.n_cols;
  std::unique_ptr<double[]> buf(new double[r * c]);
  lumo::advise_huge_pages(buf.get(), r * c * sizeof(double));
  // column-major (c x r viewed row-major) -> row-major r x c
  lumo::transpose_copy(m.memptr(), buf.get(), c, r, false);
  nb::capsule owner = owner_of(buf.get());
  double* data = buf.release();
  return OutMat(data, {r, c}, owner);
}

OutVec to_numpy(const arma::vec& v) {
  const std::size_t n = v.n_elem;
  std::unique_ptr<double[]> buf(new double[n]);
  lumo::advise_huge_pages(buf.get(), n * sizeof(double));
  std::copy_n(v.memptr(), n, buf.get());
  nb::capsule owner = owner_of(buf.get());
  double* data = buf.release();
  return OutVec(data, {n}, owner);
}

nb::list to_list(const std::vector<std::string>& labels) {
  nb::list out;
  for (const std::string& s : labels) out.append(nb::str(s.data(), s.size()));
  return out;
}

nb::dict to_dict(const lumo::RotationResult& r) {
  nb::dict d;
  d["rotation"] = to_numpy(r.rotation);
  d["eigenvalues"] = to_numpy(r.eigenvalues);
  d["column_names"] = to_list(r.column_names);
  return d;
}

nb::dict to_dict(const lumo::CcdWindow& r) {
  nb::dict d;
  d["window_size"] = nb::int_(r.window_size);
  d["peak_lag"] = nb::int_(r.peak_lag);
  d["lag"] = to_numpy(r.lag);
  d["frob"] = to_numpy(r.frob);
  d["frob_sq_unbiased"] = to_numpy(r.frob_sq_unbiased);
  d["frob_unbiased_signed"] = to_numpy(r.frob_unbiased_signed);
  d["total_weight"] = to_numpy(r.total_weight);
  return d;
}

void require_finite(bool finite, const char* name) {
  if (!finite)
    throw std::invalid_argument(
        std::string(name) +
        " contains NaN or Inf \xE2\x80\x94 filter or impute rows with "
        "non-finite values before calling");
}

}  // namespace zelm_module
