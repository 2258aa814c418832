// Probes of what a screen shows, built from the displays' own texts and
// places.  `rows` holds the screen's rows, row 1 first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/displays.h"

namespace celljet::test_support {

// The `length` characters from where `shown` starts.
inline std::string TextAt(const std::vector<std::string>& rows, const console::ShownText& shown, std::size_t length) {
  const auto row = static_cast<std::size_t>(shown.row - 1);
  const auto column = static_cast<std::size_t>(shown.column - 1);
  if (row >= rows.size() || column > rows[row].size()) return {};
  return rows[row].substr(column, length);
}

// Whether `shown` stands at its place.
inline bool Shows(const std::vector<std::string>& rows, const console::ShownText& shown) {
  return TextAt(rows, shown, shown.text.size()) == shown.text;
}

inline bool ShowsUsage(const std::vector<std::string>& rows) {
  return Shows(rows, console::kUsageLead) && Shows(rows, console::kUsageExample);
}

inline bool ShowsDone(const std::vector<std::string>& rows) { return Shows(rows, console::kDone); }

}  // namespace celljet::test_support
