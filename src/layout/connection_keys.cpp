// The undirected, ordered and given connection keys (docs/layouts-and-accumulation.md).
#include <lumo/lumo.hpp>

#include "common/column_limit.hpp"
#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// Column counts are 32-bit signed values (common/column_limit.hpp).
arma::uword column_count(const char* fn, int n_codes, std::int64_t count) {
  if (n_codes < 0)
    throw std::invalid_argument(std::string(fn) + ": n_codes must be >= 0, got " +
                                std::to_string(n_codes));
  if (count > max_columns)
    throw std::invalid_argument(std::string(fn) + ": n_codes " + std::to_string(n_codes) +
                                " gives " + std::to_string(count) +
                                " columns, " + more_than_max_columns);
  // the two index arrays, written once where the caller keeps them
  require_allocatable(static_cast<std::uint64_t>(count), 2, 1);
  return static_cast<arma::uword>(count);
}

// Both halves of a key's storage hold `count` entries.
void require_key_size(const char* fn, arma::uword count, const arma::uvec& from,
                      const arma::uvec& to) {
  require_storage(fn, from, count, 1);
  require_storage(fn, to, count, 1);
}

// out[i] = first + i * step for i < len (step 0 or 1), with ordinary
// stores. Non-temporal stores were tried and removed: they made small
// keys (undirected_connection_key(8), `python bench/floor.py`) more than
// twice as slow, and the connection_key rows of `python bench/bench.py
// layout` no faster.
void write_run(arma::uword* out, arma::uword len, arma::uword first, arma::uword step) {
  for (arma::uword i = 0; i < len; ++i) out[i] = first + i * step;
}

// Every entry is written by the fill functions, so nothing is zero-filled.
ConnectionKey allocate_key(arma::uword count) {
  ConnectionKey key;
  key.from.set_size(count);
  key.to.set_size(count);
  advise_huge_pages(key.from.memptr(), count * sizeof(arma::uword));
  advise_huge_pages(key.to.memptr(), count * sizeof(arma::uword));
  return key;
}

}  // namespace

arma::uword undirected_key_columns(int n_codes, bool diagonal) {
  const std::int64_t n = n_codes;
  return column_count("undirected_connection_key", n_codes,
                      diagonal ? n * (n + 1) / 2 : n * (n - 1) / 2);
}

arma::uword directed_key_columns(int n_codes) {
  const std::int64_t n = n_codes;
  return column_count("directed_connection_key", n_codes, n * n);
}

void fill_undirected_connection_key(int n_codes, bool diagonal, arma::uvec& from,
                                    arma::uvec& to) {
  const arma::uword count = undirected_key_columns(n_codes, diagonal);
  require_key_size("undirected_connection_key", count, from, to);
  if (count == 0) return;  // no storage to point into
  arma::uword* f = from.memptr();
  arma::uword* t = to.memptr();
  const arma::uword n = static_cast<arma::uword>(n_codes);
  // Block j holds the pairs (i, j), i < j (i <= j with the diagonal); the
  // blocks' lengths add up to count, so every write below is in range.
  for (arma::uword j = 0, c = 0; j < n; ++j) {
    const arma::uword top = diagonal ? j + 1 : j;
    write_run(f + c, top, 0, 1);
    write_run(t + c, top, j, 0);
    c += top;
  }
}

void fill_directed_connection_key(int n_codes, arma::uvec& from, arma::uvec& to) {
  const arma::uword count = directed_key_columns(n_codes);
  require_key_size("directed_connection_key", count, from, to);
  if (count == 0) return;  // no storage to point into
  arma::uword* f = from.memptr();
  arma::uword* t = to.memptr();
  const arma::uword n = static_cast<arma::uword>(n_codes);
  // column j*n + i, i, j < n: below count = n^2
  for (arma::uword j = 0; j < n; ++j) {
    write_run(f + j * n, n, 0, 1);
    write_run(t + j * n, n, j, 0);
  }
}

ConnectionKey undirected_connection_key(int n_codes, bool diagonal) {
  ConnectionKey key = allocate_key(undirected_key_columns(n_codes, diagonal));
  fill_undirected_connection_key(n_codes, diagonal, key.from, key.to);
  return key;
}

ConnectionKey directed_connection_key(int n_codes) {
  ConnectionKey key = allocate_key(directed_key_columns(n_codes));
  fill_directed_connection_key(n_codes, key.from, key.to);
  return key;
}

ConnectionKey connection_key(const std::vector<int>& from, const std::vector<int>& to) {
  if (from.size() != to.size())
    throw std::invalid_argument("from and to must have the same length");
  ConnectionKey key;
  key.from.set_size(from.size());
  key.to.set_size(to.size());
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (from[k] < 0 || to[k] < 0) throw std::invalid_argument("key indices must be >= 0");
    key.from[k] = static_cast<arma::uword>(from[k]);
    key.to[k] = static_cast<arma::uword>(to[k]);
  }
  return key;
}

}  // namespace lumo
