// The units' line weights in one pass: stanza counts per conversation,
// added into the units' rows (docs/layouts-and-accumulation.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"
#include "layout/binary_stanza.hpp"
#include "layout/sparse_stanza.hpp"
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

// Runs one conversation's lines through the kernel of the codes' type. One
// per call, made and used on the calling thread: no call shares its
// working memory with another, whatever runs while the lock is let go.
template <bool binary, bool ordered>
struct Kernels {
  // the byte counters of the width n needs, the others empty
  explicit Kernels(arma::uword n)
      : dense(n), u8(n), i8(n), b8(n), counts1(n <= 16 ? n : 0, ordered),
        counts2(n > 16 && n <= 32 ? n : 0, ordered), counts4(n > 32 && n <= 64 ? n : 0, ordered) {}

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
        sparse(static_cast<const std::uint8_t*>(codes.data) + at, at, len, n, wb, wf, u8, row_of);
        break;
      case CodeType::int8:
        sparse(static_cast<const std::int8_t*>(codes.data) + at, at, len, n, wb, wf, i8, row_of);
        break;
      case CodeType::boolean:
        sparse(static_cast<const BoolByte*>(codes.data) + at, at, len, n, wb, wf, b8, row_of);
        break;
    }
  }

  template <typename Code, typename RowOf>
  void sparse(const Code* x, std::size_t before, std::int64_t len, arma::uword n, int wb,
              int wf, SparseSums<Code>& w, RowOf row_of) {
    if (mask_kernel_fits<Code>(len, n, wb, wf, binary, ordered)) {
      if (n <= 16) binary_mask_rows<Code, ordered>(x, before, len, n, wb, counts1, row_of);
      else if (n <= 32) binary_mask_rows<Code, ordered>(x, before, len, n, wb, counts2, row_of);
      else binary_mask_rows<Code, ordered>(x, before, len, n, wb, counts4, row_of);
    } else if (ordered) ordered_sparse_rows<Code, binary>(x, len, n, wb, w, row_of);
    else undirected_sparse_rows<Code, binary>(x, len, n, wb, wf, w, row_of);
  }

  StanzaSums dense;
  SparseSums<std::uint8_t> u8;
  SparseSums<std::int8_t> i8;
  SparseSums<BoolByte> b8;
  UnitCounts<1> counts1;
  UnitCounts<2> counts2;
  UnitCounts<4> counts4;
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
