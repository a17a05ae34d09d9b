// Conversions between Python objects and the core's native values.
//
// Every array argument is copied exactly once into a new column-major
// Armadillo object, and every result exactly once into a new NumPy array
// that owns its buffer.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <lumo/lumo.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelm_module {

namespace nb = nanobind;

using InMat = nb::ndarray<double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using InVec = nb::ndarray<double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using OutMat = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using OutVec = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using OutIndex = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>;

// With `finite`, also reports whether every value of `a` is finite.
arma::mat to_mat(const InMat& a, bool* finite = nullptr);
arma::vec to_vec(const InVec& a);

// 32-bit indices widened to unsigned 64-bit; with `wrap_negative` a
// negative value becomes a huge index that fails at its first use.
arma::uvec to_uvec(const std::vector<int>& v);

OutMat to_numpy(const arma::mat& m);
OutVec to_numpy(const arma::vec& v);
OutIndex to_numpy_index(const arma::uvec& v);

nb::list to_list(const std::vector<std::string>& labels);
nb::tuple to_tuple(const lumo::ConnectionKey& key);
nb::dict to_dict(const lumo::RotationResult& r);
nb::dict to_dict(const lumo::NodePositions& r);
nb::dict to_dict(const lumo::MovedNodes& r);
nb::dict to_dict(const lumo::CcdWindow& r);

// Throws std::invalid_argument "<name> contains NaN or Inf — ..." unless
// `finite` (as reported by to_mat).
void require_finite(bool finite, const char* name);

}  // namespace zelm_module
