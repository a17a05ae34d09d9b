// The module's one limit on column counts.
#pragma once

#include <cstdint>
#include <limits>

namespace lumo {

// Column counts are 32-bit signed values throughout the module: a layout of
// more columns is refused, each function with its own message ending in
// more_than_max_columns.
constexpr std::int64_t max_columns = std::numeric_limits<std::int32_t>::max();
constexpr const char* more_than_max_columns = "more than 2147483647";
static_assert(max_columns == 2147483647, "more_than_max_columns names max_columns");

}  // namespace lumo
