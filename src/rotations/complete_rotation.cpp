// Named axes completed to a full rotation (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include "rotations/axis_labels.hpp"
#include "rotations/complete_rotation.hpp"

#include <stdexcept>
#include <utility>

namespace lumo {

namespace {

// Three separate cut-offs: an SVD axis carries no variance at or below
// null_variance_ratio times the data's total variance; a candidate
// completing axis is rejected when its residual norm is below
// min_place_norm; a vector joins the orthonormal basis only when its
// residual norm exceeds min_basis_norm.
constexpr double null_variance_ratio = 1e-14;
constexpr double min_place_norm = 1e-8;
constexpr double min_basis_norm = 1e-10;

// Named axes count as orthonormal when their Gram matrix is the identity
// to within orthonormal_tolerance; an SVD axis is then orthogonalised when
// its component along a named axis exceeds max_off_named.
constexpr double orthonormal_tolerance = 1e-12;
constexpr double max_off_named = 5e-13;

// Orthonormal vectors collected so far, in the leading `count` columns.
class Basis {
 public:
  explicit Basis(arma::uword p) : vecs_(p, p, arma::fill::zeros) {}

  // v minus its projection on the basis, twice for numerical orthogonality.
  void orthogonalise(arma::vec& v) const {
    if (count_ == 0) return;
    // the leading columns are contiguous: view them without a copy
    const arma::mat B(const_cast<double*>(vecs_.memptr()), vecs_.n_rows, count_,
                      false, true);
    for (int pass = 0; pass < 2; ++pass) v -= B * (B.t() * v);
  }

  void add(arma::vec v) {
    orthogonalise(v);
    if (v.is_empty()) return;
    const double x = arma::norm(v);
    if (!(x > min_basis_norm)) return;  // also refuses a NaN norm
    if (count_ >= vecs_.n_cols) return;
    vecs_.col(count_) = v / x;
    ++count_;
  }

 private:
  arma::mat vecs_;
  arma::uword count_ = 0;
};

}  // namespace

double total_variance(const arma::mat& data) {
  const arma::uword n = data.n_rows;
  const double divisor = (n > 1) ? static_cast<double>(n - 1) : 1.0;
  const double f = arma::norm(data, "fro");  // 0 for empty data
  return f * f / divisor;
}

RotationResult complete_rotation(const arma::mat& data,
                                 const arma::mat& named_axes,
                                 const std::vector<std::string>& named_labels) {
  return complete_rotation(data, named_axes, named_labels, total_variance(data));
}

RotationResult complete_rotation(const arma::mat& data,
                                 const arma::mat& named_axes,
                                 const std::vector<std::string>& named_labels,
                                 double variance) {
  const arma::uword p = named_axes.n_rows, k = named_axes.n_cols;
  if (data.n_cols != p)
    throw std::runtime_error(
        "complete_rotation: data.n_cols must equal named_axes.n_rows");
  if (named_labels.size() != k)
    throw std::runtime_error(
        "complete_rotation: named_labels.size() must equal named_axes.n_cols");
  if (k == 0) return zelm_svd(data);
  // The rotation is p x p, however few named axes there are.
  require_allocatable(p, p, 3);

  // Parallel deflation: every axis's projection comes off `data` itself.
  // The product is associated through the smaller intermediate. It is
  // formed in D and subtracted there, element by element, so that no
  // third n x p matrix exists; D is then factorised in its own storage.
  const arma::uword n = data.n_rows;
  arma::mat D;
  if (p * p < n * k)
    D = data * (named_axes * named_axes.t());
  else
    D = (data * named_axes) * named_axes.t();
  // D = data - D
  D = data - D;

  const RotationResult S = zelm_svd(std::move(D));

  RotationResult out;
  out.rotation.zeros(p, p);
  out.eigenvalues.zeros(p);
  // more named axes than dimensions fails here with Armadillo's bounds error
  out.rotation.cols(0, k - 1) = named_axes;

  if (k < p) {
    const arma::uword want = p - k;
    arma::uword filled = 0;
    Basis basis(p);

    // Every placed column (the named axes first) joins the basis in order,
    // but the basis is only read when a candidate is orthogonalised; the
    // joins are made just before that, so a rotation whose axes all come
    // straight from the SVD never pays for them.
    arma::uword joined = 0;
    auto join_placed = [&] {
      for (; joined < k + filled; ++joined) basis.add(out.rotation.col(joined));
    };

    // Stores v as the next completing axis (it joins the basis later).
    auto place_axis = [&](arma::vec v, bool orthogonalise, double value) {
      if (filled >= want) return;
      if (orthogonalise) {
        join_placed();
        basis.orthogonalise(v);
        if (v.is_empty()) return;
        const double x = arma::norm(v);
        if (x < min_place_norm) return;  // a NaN norm is placed as it is
        v /= x;
      }
      out.rotation.col(k + filled) = v;
      out.eigenvalues[k + filled] = value;
      ++filled;
    };

    // Axes of real variance are taken as the SVD gives them. The cut-off is
    // relative to the undeflated data: when the named axes span the data,
    // the deflated data are rounding noise, whose axes point anywhere, and
    // judged against themselves they would pass for variance. Eigenvalues
    // come in decreasing order, so the first negligible one ends the SVD
    // axes, and the unit vectors below complete the basis.
    const double tol = null_variance_ratio * variance;
    // The deflation leaves rounding of the undeflated data's size along the
    // named axes, and an axis of small but real variance magnifies it (by
    // the data's norm over the axis's singular value). Against orthonormal
    // named axes such an axis is orthogonalised like a completing one; the
    // axes of other named axes stay as the SVD gives them.
    const bool named_orthonormal =
        arma::abs(named_axes.t() * named_axes - arma::eye(k, k)).max() <=
        orthonormal_tolerance;
    // j < S.rotation.n_cols <= p = S.eigenvalues.n_elem (or rotation empty)
    for (arma::uword j = 0; j < S.rotation.n_cols && filled < want; ++j) {
      const double lambda = S.eigenvalues[j];
      if (!(lambda > tol)) break;
      arma::vec v = S.rotation.col(j);
      const bool off_named =
          named_orthonormal && arma::abs(named_axes.t() * v).max() > max_off_named;
      place_axis(std::move(v), off_named, lambda);
    }

    // Unit vectors complete the axes that carry no variance, and close the
    // gap a failed SVD leaves.
    for (arma::uword j = 0; j < p && filled < want; ++j) {
      arma::vec e(p, arma::fill::zeros);
      e[j] = 1.0;
      place_axis(std::move(e), true, 0.0);
    }
  }

  out.column_names = svd_labels(named_labels, p);
  return out;
}

}  // namespace lumo
