// Stanza-window co-occurrence accumulation (docs/layouts-and-accumulation.md).
#include <lumo/lumo.hpp>

#include "common/column_limit.hpp"
#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"
#include "layout/stanza_window.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo {

// Turns a matrix of coded lines, one column per line and one row per code, into a table with one
// column of connection counts per line. The column count is checked first and sizes the result,
// which the caller allocates and passes in. Each filling call repeats the checks, tests the shape
// of that storage, then hands raw column pointers to the shared window kernel.
std::int64_t checked_stanza_columns(const char* fn, std::int64_t n_codes, int window_back,
                                    int window_forward, bool ordered) {
  const std::string name(fn);
  if (window_back < 0)
    throw std::invalid_argument(name + ": window_back must be >= 0, got " +
                                std::to_string(window_back));
  if (window_forward < 0)
    throw std::invalid_argument(name + ": window_forward must be >= 0, got " +
                                std::to_string(window_forward));
  // Counted in 64 bits and compared with the limit before any narrowing: 3 codes give 3 columns
  // undirected and 9 ordered.
  const std::int64_t cols = stanza_column_count(n_codes, ordered);
  if (cols > max_columns)
    throw std::invalid_argument(name + ": " + std::to_string(n_codes) + " codes give " +
                                std::to_string(cols) + " columns, " + more_than_max_columns);
  return cols;
}

// Runs the same argument checks as the fill, so bad windows or too many codes throw before the
// caller allocates anything.
arma::uword stanza_columns(arma::uword n_lines, arma::uword n_codes, int window_back,
                           int window_forward, bool ordered) {
  const std::int64_t cols = checked_stanza_columns(
      "accumulate_stanza", static_cast<std::int64_t>(n_codes), window_back, window_forward, ordered);
  // the result is the only large allocation
  require_allocatable(n_lines, static_cast<std::uint64_t>(cols), 1);
  return static_cast<arma::uword>(cols);
}

namespace {

template <bool binary, bool ordered>
void stanza_table(const arma::mat& lines, int window_back, int window_forward, double* res,
                  arma::uword m) {
  const arma::uword n = lines.n_rows;
  // Working sums sized by the number of codes, local to this call.
  StanzaSums sums(n);
  // row i of the result is its column i, inside the checked storage
  stanza_rows<binary, ordered, false>(
      lines.memptr(), static_cast<std::int64_t>(lines.n_cols), n, window_back, window_forward,
      sums, [res, m](std::int64_t i) { return res + static_cast<std::size_t>(i) * m; });
}

}  // namespace

void accumulate_stanza(const arma::mat& lines, int window_back, int window_forward, bool binary,
                       bool ordered, arma::mat& result) {
  const std::int64_t cols = checked_stanza_columns(
      "accumulate_stanza", static_cast<std::int64_t>(lines.n_rows), window_back, window_forward,
      ordered);
  require_storage("accumulate_stanza", result, static_cast<arma::uword>(cols), lines.n_cols);
  // A single undirected code forms no pair, so cols is 0 and nothing is written.
  if (lines.n_cols == 0 || cols == 0) return;
  const arma::uword m = static_cast<arma::uword>(cols);
  double* res = result.memptr();
  // The two runtime flags become template arguments here, once per call, so the kernel need not
  // test them for each line.
  if (ordered) {
    if (binary) stanza_table<true, true>(lines, window_back, window_forward, res, m);
    else stanza_table<false, true>(lines, window_back, window_forward, res, m);
  } else {
    if (binary) stanza_table<true, false>(lines, window_back, window_forward, res, m);
    else stanza_table<false, false>(lines, window_back, window_forward, res, m);
  }
}

}  // namespace lumo
