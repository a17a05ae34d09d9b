// The units' line weights in one pass: stanza counts per conversation,
// added into the units' rows (docs/layouts-and-accumulation.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"
#include "layout/stanza_window.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumo {

namespace {

constexpr const char* fn = "line_weights";

std::int64_t integer_at(const LineIntegers& v, std::size_t r) {
  return v.wide ? static_cast<const std::int64_t*>(v.data)[r]
                : static_cast<const std::int32_t*>(v.data)[r];
}

// A conversation's run of consecutive lines: its id and first line.
struct Run {
  std::int64_t id;
  std::size_t start;
};

// Throws when a conversation id of `runs` comes back after another
// conversation's lines, naming the first line (in line order) where one does.
void require_no_comeback(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& p, const Run& q) {
    return p.id != q.id ? p.id < q.id : p.start < q.start;
  });
  const Run* back = nullptr;
  for (std::size_t r = 1; r < runs.size(); ++r)
    if (runs[r].id == runs[r - 1].id && (back == nullptr || runs[r].start < back->start))
      back = &runs[r];
  if (back != nullptr)
    throw std::invalid_argument(
        std::string(fn) + ": conversation " + std::to_string(back->id) + " comes back at line " +
        std::to_string(back->start) +
        " after another conversation's lines; a conversation's lines must be consecutive "
        "(sort the lines by conversation, then time)");
}

// A code's value as a number: a boolean byte counts 1 when nonzero.
template <typename Code>
inline double code_value(Code c) {
  return static_cast<double>(c);
}
struct BoolByte {
  std::uint8_t b;
};
template <>
inline double code_value(BoolByte c) {
  return c.b != 0 ? 1.0 : 0.0;
}

// Column sums of the lines [lo, hi) of 8-bit codes, moved forward by adding
// the lines that enter and subtracting those that leave. Every sum is an
// integer below 2^53 in size (at most 255 per line), so every partial sum
// is exact and equals the plain sum of the window's lines that
// accumulate_stanza forms, bit for bit.
template <typename Code>
class ExactSums {
 public:
  explicit ExactSums(arma::uword n) : n_(n), sum_(n, 0.0) {}
  void restart(const Code* lines) {
    lines_ = lines;
    lo_ = hi_ = 0;
    std::fill(sum_.begin(), sum_.end(), 0.0);
  }
  // Needs lo <= hi, both at least as large as before, hi within the lines.
  const double* move_to(std::int64_t lo, std::int64_t hi) {
    double* __restrict s = sum_.data();
    const arma::uword n = n_;
    // lines [lo_, min(lo, hi_)) leave, lines [max(hi_, lo), hi) enter; the
    // lines in between stay, those before lo never entered
    for (std::int64_t r = lo_, end = std::min(lo, hi_); r < end; ++r) {
      const Code* __restrict x = line(r);
      for (arma::uword k = 0; k < n; ++k) s[k] -= code_value(x[k]);
    }
    for (std::int64_t r = std::max(hi_, lo); r < hi; ++r) {
      const Code* __restrict x = line(r);
      for (arma::uword k = 0; k < n; ++k) s[k] += code_value(x[k]);
    }
    lo_ = lo;
    hi_ = hi;
    return s;
  }

 private:
  const Code* line(std::int64_t r) const { return lines_ + static_cast<std::size_t>(r) * n_; }
  const Code* lines_ = nullptr;
  arma::uword n_;
  std::int64_t lo_ = 0, hi_ = 0;
  std::vector<double> sum_;
};

// The working memory of the 8-bit kernel: O(codes).
template <typename Code>
struct SparseSums {
  explicit SparseSums(arma::uword n)
      : head(n), middle(n), tail(n), focal(n), s(n), zeros(n, 0.0), on(n), in_middle(n), any(n) {}
  ExactSums<Code> head, middle, tail;
  std::vector<double> focal, s, zeros;
  std::vector<arma::uword> on;        // codes on in the middle part
  std::vector<std::uint8_t> in_middle;
  std::vector<arma::uword> any;       // codes with a nonzero sum in some part
};

// The stanza counts of the N lines of one conversation of 8-bit codes, each
// line's row added to row_of(i), with the values of stanza_rows. Only the
// pairs whose count can differ from zero are formed: with the middle part's
// sums m, the head's h and the tail's t, the count of k < j is, exactly,
// m_k m_j + m_k (h_j + t_j) + m_j (h_k + t_k) + h_k t_j + t_k h_j, so a pair
// neither of whose codes is on in the middle part, and that no head code
// and tail code make, counts zero; and its value as formed from the sums,
// s_k s_j - h_k h_j - t_k t_j, is then zero too, since every factor is an
// exact integer and one of each product's terms vanishes. Adding a zero
// leaves a unit's row unchanged, so those pairs are left out. Most codes are
// off on a coded line: at 12 codes of density 0.25, a line forms about a
// third of the 66 pairs.
template <typename Code, bool binary, typename RowOf>
void undirected_sparse_rows(const Code* x, std::int64_t N, arma::uword n, int window_back,
                            int window_forward, SparseSums<Code>& w, RowOf row_of) {
  const StanzaWindow window(N, window_back, window_forward);
  w.head.restart(x);
  w.middle.restart(x);
  w.tail.restart(x);
  double* __restrict s = w.s.data();
  double* __restrict fv = w.focal.data();
  arma::uword* __restrict on = w.on.data();
  arma::uword* __restrict any = w.any.data();
  std::uint8_t* __restrict in_middle = w.in_middle.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const StanzaBounds b = window.at(i);
    const Code* line = x + static_cast<std::size_t>(i) * n;
    const double* hs = w.head.move_to(b.first, b.a);
    const double* ms;
    if (b.a == i) {
      for (arma::uword k = 0; k < n; ++k) fv[k] = code_value(line[k]);
      ms = fv;
    } else {
      ms = w.middle.move_to(b.a, i + 1);
    }
    // an empty tail's sums are exact zeros
    const bool tail = window.has_tail() && b.last > i;
    const double* ts = window.has_tail() ? w.tail.move_to(i + 1, b.last + 1) : w.zeros.data();
    arma::uword n_on = 0, n_any = 0;
    for (arma::uword k = 0; k < n; ++k) {
      s[k] = (hs[k] + ms[k]) + ts[k];
      const bool m_on = ms[k] != 0.0;
      in_middle[k] = m_on;
      on[n_on] = k;
      n_on += m_on;
      any[n_any] = k;
      n_any += m_on || hs[k] != 0.0 || ts[k] != 0.0;
    }
    if (n_on == 0 && !tail) continue;  // every pair counts zero
    double* __restrict u = row_of(i);
    auto add = [&](arma::uword k, arma::uword j) {  // k < j < n: a column of the row
      u[j * (j - 1) / 2 + k] += undirected_value<binary>(s[k], s[j], hs[k], hs[j], ts[k], ts[j]);
    };
    if (!tail) {
      // the pairs with a code on in the middle part, each once
      for (arma::uword p = 0; p < n_on; ++p) {
        const arma::uword k = on[p];
        for (arma::uword q = 0; q < n_any; ++q) {
          const arma::uword j = any[q];
          if (in_middle[j] && j <= k) continue;
          if (j < k) add(j, k);
          else add(k, j);
        }
      }
    } else {
      // with a tail, head and tail codes make pairs too: every pair of
      // codes with a nonzero part
      for (arma::uword q = 1; q < n_any; ++q)
        for (arma::uword p = 0; p < q; ++p) add(any[p], any[q]);
    }
  }
}

// The ordered counts of one conversation of 8-bit codes, as stanza_rows
// forms them: a response code off on the focal line (f_j = 0) makes a
// column of zeros, which is left out.
template <typename Code, bool binary, typename RowOf>
void ordered_sparse_rows(const Code* x, std::int64_t N, arma::uword n, int window_back,
                         SparseSums<Code>& w, RowOf row_of) {
  const StanzaWindow window(N, window_back, 0);
  w.head.restart(x);
  double* __restrict fv = w.focal.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const double* g = w.head.move_to(window.first(i), i);
    const Code* line = x + static_cast<std::size_t>(i) * n;
    double* __restrict u = nullptr;
    for (arma::uword k = 0; k < n; ++k) fv[k] = code_value(line[k]);
    for (arma::uword j = 0; j < n; ++j) {
      const double fj = fv[j];
      if (fj == 0.0) continue;
      if (u == nullptr) u = row_of(i);
      double* __restrict uj = u + j * n;  // column j*n + k, k < n
      for (arma::uword k = 0; k < n; ++k)
        uj[k] += k == j ? ordered_self_value<binary>(g[j], fj)
                        : ordered_value<binary>(g[k], fv[k], fj);
    }
  }
}

// Runs one conversation's lines through the kernel of the codes' type.
template <bool binary, bool ordered>
struct Kernels {
  explicit Kernels(arma::uword n) : dense(n), u8(n), i8(n), b8(n) {}

  template <typename RowOf>
  void run(const CodedLines& codes, std::size_t start, std::int64_t len, int wb, int wf,
           RowOf row_of) {
    const arma::uword n = codes.n_codes;
    const std::size_t at = start * n;  // the conversation's first value
    switch (codes.type) {
      case CodeType::float64:
        // real-valued codes: every pair formed, as accumulate_stanza forms them
        stanza_rows<binary, ordered, true>(static_cast<const double*>(codes.data) + at, len, n,
                                           wb, wf, dense, row_of);
        break;
      case CodeType::uint8:
        sparse(static_cast<const std::uint8_t*>(codes.data) + at, len, n, wb, wf, u8, row_of);
        break;
      case CodeType::int8:
        sparse(static_cast<const std::int8_t*>(codes.data) + at, len, n, wb, wf, i8, row_of);
        break;
      case CodeType::boolean:
        sparse(static_cast<const BoolByte*>(codes.data) + at, len, n, wb, wf, b8, row_of);
        break;
    }
  }

  template <typename Code, typename RowOf>
  static void sparse(const Code* x, std::int64_t len, arma::uword n, int wb, int wf,
                     SparseSums<Code>& w, RowOf row_of) {
    if (ordered) ordered_sparse_rows<Code, binary>(x, len, n, wb, w, row_of);
    else undirected_sparse_rows<Code, binary>(x, len, n, wb, wf, w, row_of);
  }

  StanzaSums dense;
  SparseSums<std::uint8_t> u8;
  SparseSums<std::int8_t> i8;
  SparseSums<BoolByte> b8;
};

template <bool binary, bool ordered>
void weigh_lines(const CodedLines& codes, const LineIntegers& conversation,
                 const LineIntegers& unit, int n_units, int wb, int wf, double* table,
                 arma::uword m) {
  const std::size_t N = codes.n_lines;
  Kernels<binary, ordered> kernels(codes.n_codes);
  std::vector<Run> runs;
  for (std::size_t start = 0, end; start < N; start = end) {
    const std::int64_t id = integer_at(conversation, start);
    end = start + 1;
    while (end < N && integer_at(conversation, end) == id) ++end;
    runs.push_back({id, start});
    for (std::size_t r = start; r < end; ++r) {
      const std::int64_t u = integer_at(unit, r);
      if (u < 0 || u >= n_units) {
        // an earlier line at fault is named first
        require_no_comeback(runs);
        throw std::invalid_argument(std::string(fn) + ": unit " + std::to_string(u) +
                                    " at line " + std::to_string(r) + " is outside [0, " +
                                    std::to_string(n_units) + ")");
      }
    }
    if (m == 0) continue;
    // every unit of the run is in [0, n_units): its row lies in the table
    kernels.run(codes, start, static_cast<std::int64_t>(end - start), wb, wf,
                [&](std::int64_t i) {
                  return table + static_cast<std::size_t>(integer_at(unit, start + i)) * m;
                });
  }
  require_no_comeback(std::move(runs));
}

}  // namespace

arma::uword line_weight_columns(const CodedLines& codes, const LineIntegers& conversation,
                                const LineIntegers& unit, int n_units, int window_back,
                                int window_forward, bool ordered) {
  if (conversation.size != codes.n_lines || unit.size != codes.n_lines)
    throw std::invalid_argument(std::string(fn) + ": codes has " +
                                std::to_string(codes.n_lines) + " lines, conversation " +
                                std::to_string(conversation.size) + " and unit " +
                                std::to_string(unit.size) + "; one of each per line");
  const std::int64_t cols = checked_stanza_columns(fn, static_cast<std::int64_t>(codes.n_codes),
                                                   window_back, window_forward, ordered);
  if (n_units < 0)
    throw std::invalid_argument(std::string(fn) + ": n_units must be >= 0, got " +
                                std::to_string(n_units));
  // the table is the only large allocation
  require_allocatable(static_cast<std::uint64_t>(n_units), static_cast<std::uint64_t>(cols), 1);
  return static_cast<arma::uword>(cols);
}

void line_weights(const CodedLines& codes, const LineIntegers& conversation,
                  const LineIntegers& unit, int n_units, int window_back, int window_forward,
                  bool binary, bool ordered, arma::mat& table) {
  const arma::uword m = line_weight_columns(codes, conversation, unit, n_units, window_back,
                                            window_forward, ordered);
  require_storage(fn, table, m, static_cast<arma::uword>(n_units));
  table.zeros();
  double* t = table.memptr();
  if (ordered) {
    if (binary) weigh_lines<true, true>(codes, conversation, unit, n_units, window_back, window_forward, t, m);
    else weigh_lines<false, true>(codes, conversation, unit, n_units, window_back, window_forward, t, m);
  } else {
    if (binary) weigh_lines<true, false>(codes, conversation, unit, n_units, window_back, window_forward, t, m);
    else weigh_lines<false, false>(codes, conversation, unit, n_units, window_back, window_forward, t, m);
  }
}

}  // namespace lumo
