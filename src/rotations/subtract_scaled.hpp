// The elementwise step of the in-place deflation.
#pragma once

#include <armadillo>

namespace lumo {

// out(:, i) = x(:, i) - w[i] * a for `rows` columns of p values: the
// product rounded, then the difference (no fused multiply-add). The
// compiler vectorises it for whichever processor the caller is built for.
[[gnu::always_inline]] inline void subtract_scaled_loop(const double* __restrict x,
                                                        const double* __restrict w,
                                                        const double* __restrict a,
                                                        arma::uword rows, arma::uword p,
                                                        double* __restrict out) {
  for (arma::uword i = 0; i < rows; ++i) {
    const double wi = w[i];
    const double* xi = x + i * p;
    double* oi = out + i * p;
    for (arma::uword j = 0; j < p; ++j) oi[j] = xi[j] - wi * a[j];
  }
}

}  // namespace lumo
