// Conversions between Python objects and the core's native values.
//
// Array arguments are only ever read. They are either copied once into a new
// column-major Armadillo object (to_mat) or read in place as their transpose
// (view_transposed). Results are new C-order NumPy arrays that own their
// buffers from the result memory (result_memory.hpp): either copied once
// out of the core's matrix (to_numpy) or written by the core straight into
// the buffer the array will own (ResultBuffer).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <lumo/lumo.hpp>

#include "module/result_arrays.hpp"
#include "module/result_memory.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelm_module {

namespace nb = nanobind;

using InMat = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using InVec = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using OutMat = ResultArray<double, 2>;
using OutVec = ResultArray<double, 1>;
using OutIndex = ResultArray<std::int64_t, 1>;

// With `finite`, also reports whether every value of `a` is finite.
arma::mat to_mat(const InMat& a, bool* finite = nullptr);

// The C-order rows x cols array `a` read in place: byte for byte it is the
// column-major cols x rows matrix returned here (its transpose), which
// borrows a's memory. The core must only read it; the array must outlive it.
const arma::mat view_transposed(const InMat& a);

// A new C-order rows x cols float64 result that the core fills in place.
// transposed() is the buffer seen as the column-major cols x rows matrix it
// is byte for byte (fixed size); release() hands the buffer to NumPy, once.
class ResultBuffer {
 public:
  ResultBuffer(std::size_t rows, std::size_t cols);
  arma::mat& transposed() { return view_; }
  OutMat release();

 private:
  ResultStorage<double> storage_;
  std::size_t rows_, cols_;
  arma::mat view_;
};

// A new 1-D int64 result of n entries that the core fills in place as an
// index column (fixed size); release() hands it to NumPy, once. The core's
// unsigned 64-bit indices are below 2^31, so their bytes are the int64
// values.
class IndexResultBuffer {
 public:
  explicit IndexResultBuffer(std::size_t n);
  arma::uvec& column() { return view_; }
  OutIndex release();

 private:
  ResultStorage<arma::uword> storage_;
  std::size_t n_;
  arma::uvec view_;
};

arma::vec to_vec(const InVec& a);

// 32-bit indices widened to unsigned 64-bit: a negative value wraps to a
// huge index, which fails at its first use.
arma::uvec to_uvec(const std::vector<int>& v);

OutMat to_numpy(const arma::mat& m);
OutVec to_numpy(const arma::vec& v);

nb::list to_list(const std::vector<std::string>& labels);
nb::dict to_dict(const lumo::RotationResult& r);
nb::dict to_dict(const lumo::CcdWindow& r);

// Throws std::invalid_argument "<name> contains NaN or Inf — ..." unless
// `finite` (as reported by to_mat).
void require_finite(bool finite, const char* name);

}  // namespace zelm_module
