// Conversions between NumPy arrays and the core's matrices (docs/errors-and-conversions.md).
#include "module/convert.hpp"

#include "common/memory_guard.hpp"
#include "common/transpose_copy.hpp"

#include <algorithm>
#include <stdexcept>

namespace zelm_module {

// Moves values between NumPy's row-major arrays and the core's column-major Armadillo objects.
// Inputs come in through to_mat, to_vec and to_uvec as copies, or through view_transposed as an
// alias of the caller's memory. Results leave either by a copy in to_numpy or through the two
// buffer classes, whose memory the core fills before release() gives it to an array. In both cases
// new_result_array takes over the raw pointer, so storage is released exactly when that call is
// made. The functions that build Python objects need the interpreter lock held.
arma::mat to_mat(const InMat& a, bool* finite) {
  const std::size_t r = a.shape(0), c = a.shape(1);
  arma::mat m(r, c, arma::fill::none);
  // Asked for before the copy below, because the pages of a fresh allocation are backed at their
  // first write and a later hint would miss them.
  lumo::advise_huge_pages(m.memptr(), m.n_elem * sizeof(double));
  // Element (i, j) moves from offset i*c + j to offset j*r + i: in a 2 x 3 array, (1, 0) goes from
  // offset 3 to offset 1. The matrix was left uninitialised, so this copy has to write every
  // element. The last argument asks for the finite test in the same pass.
  const bool ok = lumo::transpose_copy(a.data(), m.memptr(), r, c, finite != nullptr);
  // The result is passed on only when the test was requested; a caller hands it to require_finite
  // together with the argument's name.
  if (finite) *finite = ok;
  return m;
}

// The shape is swapped and no byte moves: for a 2 x 3 array the view is 3 x 2, and a(1, 0), at
// offset 3, is read as view(0, 1). The const_cast is there because Armadillo's constructor for
// borrowed memory takes a non-const pointer. Keep the result in a const variable, since a write
// through it would land in the caller's array.
const arma::mat view_transposed(const InMat& a) {
  // copy_aux_mem = false, strict = true: an alias that can never reallocate
  return arma::mat(const_cast<double*>(a.data()), a.shape(1), a.shape(0), false, true);
}

// rows * cols elements, refused (std::bad_alloc) when they could never fit
// in memory, before the product can wrap
static std::size_t result_size(std::size_t rows, std::size_t cols) {
  // Must run before the multiplication: with rows = cols = 2^32 a 64-bit product wraps to 0, and a
  // tiny buffer would then sit under a view that claims the full shape.
  lumo::require_allocatable(rows, cols, 1);
  return rows * cols;
}

// Members are initialised in the order the class declares them, so storage_ has to stay declared
// before view_, which borrows its pointer. The view takes cols before rows because it is the
// transpose of the result.
ResultBuffer::ResultBuffer(std::size_t rows, std::size_t cols)
    : storage_(result_size(rows, cols)),
      rows_(rows),
      cols_(cols),
      view_(storage_.data(), cols, rows, false, true) {}

// The shape given to NumPy is rows x cols, the reverse of the view's. Ownership leaves storage_
// here, and new_result_array frees the buffer itself if it fails. view_ still points at the memory
// afterwards, so finish writing through transposed() before this call.
OutMat ResultBuffer::release() {
  const std::size_t shape[2] = {rows_, cols_};
  return {new_result_array(storage_.release(), ResultType::float64, 2, shape)};
}

// release() relabels the bytes without converting them, and new_result_array counts 8 bytes an
// entry. With 32-bit index words, three indices would fill 12 of the array's 24 bytes.
static_assert(sizeof(arma::uword) == sizeof(std::int64_t),
              "index results hand 64-bit Armadillo indices to NumPy as int64");

// As in ResultBuffer, storage_ must be declared before view_. The second factor of 1 puts a column
// through the same size check as a matrix.
IndexResultBuffer::IndexResultBuffer(std::size_t n)
    : storage_(result_size(n, 1)), n_(n), view_(storage_.data(), n, false, true) {}

// The address of n_ serves as a shape of one entry; new_result_array copies it into its own dims,
// so the array does not depend on this object afterwards.
OutIndex IndexResultBuffer::release() {
  return {new_result_array(storage_.release(), ResultType::int64, 1, &n_)};
}

// The copy is independent of the NumPy array, so unlike a view it may outlive the argument.
arma::vec to_vec(const InVec& a) {
  const std::size_t n = a.shape(0);
  arma::vec v(n, arma::fill::none);
  // An empty array may come with a null data pointer, so neither pointer is touched when there is
  // nothing to copy.
  if (n != 0) std::copy_n(a.data(), n, v.memptr());
  return v;
}

arma::uvec to_uvec(const std::vector<int>& v) {
  arma::uvec out(v.size(), arma::fill::none);
  // Going through int64 extends the sign before the value turns unsigned: -1 becomes 2^64 - 1, not
  // 2^32 - 1.
  for (std::size_t i = 0; i < v.size(); ++i)
    out[i] = static_cast<arma::uword>(static_cast<std::int64_t>(v[i]));
  return out;
}

OutMat to_numpy(const arma::mat& m) {
  const std::size_t r = m.n_rows, c = m.n_cols;
  // The plain product is enough here, without result_size, because m already holds r * c elements
  // in memory.
  ResultStorage<double> buf(r * c);
  // column-major (c x r viewed row-major) -> row-major r x c
  lumo::transpose_copy(m.memptr(), buf.data(), c, r, false);
  // The shape is m's own, r x c; only the copy above takes the dimensions swapped. No finite test
  // was asked for, so NaN and Inf in a result reach Python unchanged.
  const std::size_t shape[2] = {r, c};
  return {new_result_array(buf.release(), ResultType::float64, 2, shape)};
}

// Armadillo's vec derives from mat, so this overload is what makes a column a 1-D array; the same
// values held in a mat would come out as n x 1.
OutVec to_numpy(const arma::vec& v) {
  const std::size_t n = v.n_elem;
  ResultStorage<double> buf(n);
  if (n != 0) std::copy_n(v.memptr(), n, buf.data());
  return {new_result_array(buf.release(), ResultType::float64, 1, &n)};
}

// The explicit length keeps a label whole even if it contains a zero byte. The bytes must be valid
// UTF-8, and the order of the labels is kept.
nb::list to_list(const std::vector<std::string>& labels) {
  nb::list out;
  for (const std::string& s : labels) out.append(nb::str(s.data(), s.size()));
  return out;
}

// The keys are what Python code reads, so renaming one changes the interface. The values are
// copies, and r may be destroyed once this returns.
nb::dict to_dict(const lumo::RotationResult& r) {
  nb::dict d;
  d["rotation"] = to_numpy(r.rotation);
  d["eigenvalues"] = to_numpy(r.eigenvalues);
  d["column_names"] = to_list(r.column_names);
  return d;
}

// The two scalars become Python ints and the other entries go through to_numpy, so the dict holds
// nothing that refers back to r.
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

// Kept apart from to_mat because only the binding knows the argument's name: a false flag with
// "points" gives "points contains NaN or Inf ...". nanobind turns std::invalid_argument into
// Python's ValueError.
void require_finite(bool finite, const char* name) {
  if (!finite)
    throw std::invalid_argument(
        std::string(name) +
        " contains NaN or Inf \xE2\x80\x94 filter or impute rows with "
        "non-finite values before calling");
}

}  // namespace zelm_module
