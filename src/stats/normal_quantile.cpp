// The standard normal quantile used by zelm_correlation (docs/statistics.md).
#include <lumo/lumo.hpp>

#include <cmath>

namespace lumo {

namespace {

// Acklam's coefficients: central region (a, b) and tails (c, d).
constexpr double a1 = -3.969683028665376e+01, a2 = 2.209460984245205e+02,
                 a3 = -2.759285104469687e+02, a4 = 1.383577518672690e+02,
                 a5 = -3.066479806614716e+01, a6 = 2.506628277459239e+00;
constexpr double b1 = -5.447609879822406e+01, b2 = 1.615858368580409e+02,
                 b3 = -1.556989798598866e+02, b4 = 6.680131188771972e+01,
                 b5 = -1.328068155288572e+01;
constexpr double c1 = -7.784894002430293e-03, c2 = -3.223964580411365e-01,
                 c3 = -2.400758277161838e+00, c4 = -2.549732539343734e+00,
                 c5 = 4.374664141464968e+00, c6 = 2.938163982698783e+00;
constexpr double d1 = 7.784695709041462e-03, d2 = 3.224671290700398e-01,
                 d3 = 2.445134137142996e+00, d4 = 3.754408661907416e+00;

constexpr double p_low = 0.02425;
constexpr double p_high = 0.97575;

double lower_tail(double t) {
  return (((((c1 * t + c2) * t + c3) * t + c4) * t + c5) * t + c6) /
         ((((d1 * t + d2) * t + d3) * t + d4) * t + 1.0);
}

}  // namespace

// No refinement step follows the rational approximation, so results keep
// its relative error of about 1e-9 (q(0.975) = 1.959963986120195). Outside
// (0, 1), and for NaN, the result is NaN.
double normal_quantile(double p) {
  if (p < p_low) return lower_tail(std::sqrt(-2.0 * std::log(p)));
  if (p <= p_high) {
    const double s = p - 0.5;
    const double u = s * s;
    return s * ((((((a1 * u + a2) * u + a3) * u + a4) * u + a5) * u + a6) /
                (((((b1 * u + b2) * u + b3) * u + b4) * u + b5) * u + 1.0));
  }
  return -lower_tail(std::sqrt(-2.0 * std::log(1.0 - p)));
}

}  // namespace lumo
