#include "receipts/escaped_code_points.h"

#include <algorithm>

namespace till::receipts {

bool escaped_in_debug_text(char32_t c) {
  // The first range that ends at or after c is the only one that can hold it.
  const auto range = std::lower_bound(escaped_code_point_ranges.begin(), escaped_code_point_ranges.end(), c,
                                      [](const CodePointRange& r, char32_t value) { return r.last < value; });
  return range != escaped_code_point_ranges.end() && range->first <= c;
}

}  // namespace till::receipts
