#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

constexpr std::int64_t max_columns = std::numeric_limits<std::int32_t>::max();

// Column counts are 32-bit signed values throughout the module.
void require_column_count(const char* fn, int n_codes, std::int64_t count) {
  if (n_codes < 0)
    throw std::invalid_argument(std::string(fn) + ": n_codes must be >= 0, got " +
                                std::to_string(n_codes));
  if (count > max_columns)
    throw std::invalid_argument(std::string(fn) + ": n_codes " + std::to_string(n_codes) +
                                " gives " + std::to_string(count) +
                                " columns, more than 2147483647");
  // two index vectors here and two int64 arrays for the caller
  require_allocatable(static_cast<std::uint64_t>(count), 2, 2);
}

// Every entry is written by the callers' loops, so nothing is zero-filled.
ConnectionKey allocate_key(arma::uword count) {
  ConnectionKey key;
  key.from.set_size(count);
  key.to.set_size(count);
  advise_huge_pages(key.from.memptr(), count * sizeof(arma::uword));
  advise_huge_pages(key.to.memptr(), count * sizeof(arma::uword));
  return key;
}

}  // namespace

ConnectionKey undirected_connection_key(int n_codes, bool diagonal) {
  const std::int64_t n = n_codes;
  const std::int64_t count = diagonal ? n * (n + 1) / 2 : n * (n - 1) / 2;
  require_column_count("undirected_connection_key", n_codes, count);

  ConnectionKey key = allocate_key(static_cast<arma::uword>(count));
  arma::uword c = 0;
  for (arma::uword j = 0; j < static_cast<arma::uword>(n); ++j) {
    const arma::uword top = diagonal ? j + 1 : j;
    for (arma::uword i = 0; i < top; ++i, ++c) {
      // c < count by construction of the two loops
      key.from[c] = i;
      key.to[c] = j;
    }
  }
  return key;
}

ConnectionKey directed_connection_key(int n_codes) {
  const std::int64_t n = n_codes;
  require_column_count("directed_connection_key", n_codes, n * n);

  const arma::uword un = static_cast<arma::uword>(n);
  ConnectionKey key = allocate_key(un * un);
  for (arma::uword j = 0; j < un; ++j)
    for (arma::uword i = 0; i < un; ++i) {
      key.from[j * un + i] = i;
      key.to[j * un + i] = j;
    }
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
