#include "driver/column_guess.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/ascii.h"

namespace celljet::driver {

bool IsPlainNumber(std::string_view value, int& decimals) {
  std::size_t i = 0;
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) ++i;
  const std::size_t whole = i;
  while (i < value.size() && IsAsciiDigit(value[i])) ++i;
  const std::size_t wholeDigits = i - whole;
  if (wholeDigits == 0 || (wholeDigits > 1 && value[whole] == '0')) return false;
  decimals = 0;
  if (i < value.size() && value[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < value.size() && IsAsciiDigit(value[i])) ++i;
    decimals = static_cast<int>(i - fraction);
    if (decimals == 0) return false;
  }
  if (i != value.size() || wholeDigits + static_cast<std::size_t>(decimals) > 15) return false;
  if (negative && value.find_first_of("123456789") == std::string_view::npos) return false;
  return true;
}

void ColumnSurvey::Grow(std::size_t length) {
  if (length <= occupied_.size()) return;
  occupied_.resize(length, 0);
  numberStarts_.resize(length, 0);
  otherStarts_.resize(length, 0);
  firstOther_.resize(length, 0);
  decimals_.resize(length, 0);
  gapEnd_.resize(length, -1);
  gapLine_.resize(length, 0);
}

void ColumnSurvey::Add(std::string_view line) {
  ++lines_;
  Grow(line.size());
  const std::size_t n = line.size();
  std::size_t i = 0;
  std::size_t previousEnd = 0;  // one past the last value's end, 0 before the first value
  bool first = true;
  while (i < n) {
    while (i < n && line[i] == ' ') ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && line[i] != ' ') ++i;
    std::memset(occupied_.data() + start, 1, i - start);
    const std::string_view value = line.substr(start, i - start);
    int decimals = 0;
    if (IsPlainNumber(value, decimals)) {
      ++numberStarts_[start];
      decimals_[start] |= uint32_t{1} << std::min(decimals, 31);
    } else {
      ++otherStarts_[start];
      if (firstOther_[start] == 0) {
        firstOther_[start] = lines_;
        otherText_[static_cast<int>(start)] = std::string(value.substr(0, 20));
      }
    }
    if (!first) {
      const auto gapEnd = static_cast<int32_t>(start) - 1;
      int32_t& least = gapEnd_[previousEnd];
      if (least < 0 || gapEnd < least) {
        least = gapEnd;
        gapLine_[previousEnd] = lines_;
      }
    }
    first = false;
    previousEnd = i;
  }
}

namespace {

// A run of positions that hold a non-blank in some line, as one field.
struct Core {
  int first = 0;
  int last = 0;
  bool number = false;
  int decimals = -1;
  int32_t exampleLine = 0;
  std::string example;
  int Width() const { return last - first + 1; }
  int Cap() const { return number ? kGuessNumberWidth : kGuessLabelWidth; }
};

// Blank label fields for `count` positions from `start` that no field can
// take (a gap wider than its neighbours may grow).
void AddFillers(std::vector<GuessedField>& fields, int start, int count) {
  while (count > 0) {
    const int width = std::min(count, kGuessLabelWidth);
    fields.push_back({start, width, false, -1, 0, {}});
    start += width;
    count -= width;
  }
}

// Joins neighbours into label fields until the fields fit the worksheet's
// columns; false when no more can be joined.
bool JoinToColumns(std::vector<GuessedField>& fields) {
  while (static_cast<int>(fields.size()) > kGuessColumns) {
    std::vector<GuessedField> joined;
    bool any = false;
    std::size_t excess = fields.size() - kGuessColumns;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (excess > 0 && i + 1 < fields.size() && fields[i].width + fields[i + 1].width <= kGuessLabelWidth) {
        joined.push_back({fields[i].start, fields[i].width + fields[i + 1].width, false, -1, 0, {}});
        ++i;
        --excess;
        any = true;
      } else {
        joined.push_back(fields[i]);
      }
    }
    if (!any) return false;
    fields = std::move(joined);
  }
  return true;
}

}  // namespace

ColumnProposal ColumnSurvey::Propose() const {
  ColumnProposal proposal;
  const int reach = static_cast<int>(occupied_.size());

  std::vector<Core> cores;
  for (int p = 0; p < reach;) {
    if (occupied_[static_cast<std::size_t>(p)] == 0) {
      ++p;
      continue;
    }
    Core core;
    core.first = p;
    while (p < reach && occupied_[static_cast<std::size_t>(p)] != 0) ++p;
    core.last = p - 1;
    ++proposal.foundFields;

    // Two values of one line inside the run, values that are no plain
    // number, the decimals of those that are.
    int32_t twoValues = 0;
    int32_t other = 0;
    std::string otherText;
    int64_t numbers = 0;
    int64_t others = 0;
    uint32_t decimals = 0;
    for (int q = core.first; q <= core.last; ++q) {
      const auto u = static_cast<std::size_t>(q);
      if (gapEnd_[u] >= 0 && gapEnd_[u] <= core.last && (twoValues == 0 || gapLine_[u] < twoValues))
        twoValues = gapLine_[u];
      if (firstOther_[u] != 0 && (other == 0 || firstOther_[u] < other)) {
        other = firstOther_[u];
        otherText = otherText_.at(q);
      }
      numbers += numberStarts_[u];
      others += otherStarts_[u];
      decimals |= decimals_[u];
    }
    core.number = numbers > 0 && other == 0 && twoValues == 0 && core.Width() <= kGuessNumberWidth;
    if (core.number) {
      // One count of decimals from 1 to 9: that fixed format; whole
      // numbers, mixed decimals or more than 9: the default format.
      if (std::has_single_bit(decimals)) {
        const int d = std::countr_zero(decimals);
        if (d >= 1 && d <= 9) core.decimals = d;
      }
    } else if (numbers > others) {
      // Most values are numbers: say which line keeps it a label.
      if (other != 0 && (twoValues == 0 || other <= twoValues)) {
        core.exampleLine = other;
        core.example = otherText;
      } else if (twoValues != 0) {
        core.exampleLine = twoValues;
      } else {
        core.exampleLine = 0;  // only too wide a run of numbers
      }
    }
    // A label wider than a label cell holds is cut into several.
    if (!core.number && core.Width() > kGuessLabelWidth) {
      for (int from = core.first; from <= core.last; from += kGuessLabelWidth) {
        Core part = core;
        part.first = from;
        part.last = std::min(core.last, from + kGuessLabelWidth - 1);
        if (from != core.first) {
          part.exampleLine = 0;
          part.example.clear();
        }
        cores.push_back(part);
      }
    } else {
      cores.push_back(core);
    }
  }

  // The blanks between the runs go to their neighbours: a label takes the
  // blanks after it, a number those before it; between a label and a number
  // they share, the number taking the odd one; between a number and a label,
  // which want none, the number takes them (blanks after a number change
  // nothing).  Before the first run they go to the first field.  What no
  // neighbour can take within its widest width becomes blank label fields.
  std::vector<GuessedField> fields;
  int position = 0;          // the next position to give a field
  int extendLeftBy = 0;      // blanks the next core takes before it
  for (std::size_t i = 0; i < cores.size(); ++i) {
    const Core& core = cores[i];
    if (i == 0) {
      const int gap = core.first;
      const int take = std::min(gap, core.Cap() - core.Width());
      AddFillers(fields, 0, gap - take);
      position = gap - take;
      extendLeftBy = take;
    }
    GuessedField field{position, extendLeftBy + core.Width(), core.number, core.decimals, core.exampleLine,
                       core.example};
    if (i + 1 < cores.size()) {
      const Core& next = cores[i + 1];
      const int gap = next.first - core.last - 1;
      const int roomLeft = core.Cap() - field.width;
      const int roomRight = next.Cap() - next.Width();
      int toLeft = 0;
      int toRight = 0;
      if (!core.number && next.number) {
        toRight = std::min((gap + 1) / 2, roomRight);
        toLeft = std::min(gap - toRight, roomLeft);
        toRight = std::min(gap - toLeft, roomRight);
      } else if (core.number && next.number) {
        toRight = std::min(gap, roomRight);
        toLeft = std::min(gap - toRight, roomLeft);
      } else {
        toLeft = std::min(gap, roomLeft);
        toRight = std::min(gap - toLeft, roomRight);
      }
      field.width += toLeft;
      fields.push_back(field);
      AddFillers(fields, field.start + field.width, gap - toLeft - toRight);
      position = next.first - toRight;
      extendLeftBy = toRight;
    } else {
      fields.push_back(field);
    }
  }

  if (!JoinToColumns(fields)) {
    proposal.tooManyColumns = true;
    fields.clear();
  }
  proposal.fields = std::move(fields);
  return proposal;
}

}  // namespace celljet::driver
