// The Gram matrix of standardized model columns, sparse-aware (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/library_errors.hpp"

#include <utility>
#include <vector>

namespace lumo {

arma::mat standardized_gram(const arma::mat& P, const arma::mat& Z,
                            const arma::rowvec& mu, const arma::rowvec& sd,
                            const arma::uvec& sparse_cols,
                            const arma::uvec& dense_cols,
                            const arma::uvec& rows) {
  const arma::uword pk = P.n_cols;
  arma::mat out(pk, pk, arma::fill::zeros);

  if (!sparse_cols.is_empty()) {
    // Mostly-zero columns: sum the raw products of the non-zero entries,
    // then centre and scale in closed form, so the work follows the
    // number of non-zeros rather than the number of rows. Over the r rows,
    //   out_lm = (sum P_l P_m - mu_m sum P_l - mu_l sum P_m + r mu_l mu_m)
    //            / (sd_l sd_m)
    if (sparse_cols.max() >= pk || mu.n_elem < pk || sd.n_elem < pk)
      throw std::invalid_argument(
          "standardized_gram: sparse column outside the kept columns");
    const double cnt = static_cast<double>(rows.n_elem);
    arma::vec colsum(pk, arma::fill::zeros);
    std::vector<std::pair<arma::uword, double>> hits;
    hits.reserve(sparse_cols.n_elem);
    for (arma::uword t = 0; t < rows.n_elem; ++t) {
      const arma::uword r = rows[t];
      require_row(P, r);
      hits.clear();
      for (arma::uword s = 0; s < sparse_cols.n_elem; ++s) {
        const arma::uword c = sparse_cols[s];
        const double v = P.at(r, c);  // r < n_rows and c < pk checked above
        if (v != 0.0) hits.emplace_back(c, v);  // a NaN is kept
      }
      for (const auto& a : hits) {
        colsum[a.first] += a.second;
        // a.first and b.first are sparse columns, both below pk
        for (const auto& b : hits) out.at(a.first, b.first) += a.second * b.second;
      }
    }
    for (arma::uword a = 0; a < sparse_cols.n_elem; ++a) {
      const arma::uword l = sparse_cols[a];
      for (arma::uword b = 0; b < sparse_cols.n_elem; ++b) {
        const arma::uword m = sparse_cols[b];
        out.at(l, m) = (out.at(l, m) - mu[m] * colsum[l] - mu[l] * colsum[m] +
                        cnt * mu[l] * mu[m]) /
                       (sd[l] * sd[m]);
      }
    }
  }

  if (!dense_cols.is_empty()) {
    // out(:, dense) = Zr^T Zr(:, dense) and its transpose, Zr = Z(rows, :)
    const arma::mat Zr = Z.rows(rows);
    const arma::mat T = Zr.t() * Zr.cols(dense_cols);
    out.cols(dense_cols) = T;
    out.rows(dense_cols) = T.t();
  }
  return out;
}

}  // namespace lumo
