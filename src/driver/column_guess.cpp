#include "driver/column_guess.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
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

bool IsLoneMinus(std::string_view field) {
  const std::size_t first = field.find_first_not_of(' ');
  return first != std::string_view::npos && field[first] == '-' && first + 1 == field.size();
}

bool IsRulingLine(std::string_view line) {
  std::size_t ruling = 0;
  std::size_t other = 0;
  for (const char c : line) {
    if (c == ' ') continue;
    if (std::string_view("-=_+~*#|").find(c) != std::string_view::npos) {
      ++ruling;
    } else {
      ++other;
    }
  }
  return ruling > other;
}

void ColumnSurvey::Grow(std::size_t length) {
  if (length <= held_.size()) return;
  held_.resize(length, 0);
  crossed_.resize(length, 0);
  starts_.resize(length, 0);
  nextWord_.resize(length, 0);
  plain_.resize(length, 0);
  other_.resize(length, 0);
  firstPlain_.resize(length, 0);
  firstOther_.resize(length, 0);
}

void ColumnSurvey::Add(std::string_view line) {
  ++lines_;
  const std::size_t last = line.find_last_not_of(' ');
  if (last == std::string_view::npos) return;
  reach_ = std::max(reach_, last + 1);
  if (IsRulingLine(line)) {
    ++rulingLines_;
    return;
  }
  ++surveyed_;
  Grow(line.size());
  const bool votes = lines_ > 1;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && line[i] == ' ') ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && line[i] != ' ') ++i;
    for (std::size_t p = start; p < i; ++p) ++held_[p];
    for (std::size_t p = start + 1; p < i; ++p) ++crossed_[p];
    ++starts_[start];
    if (start >= 2 && line[start - 2] != ' ') ++nextWord_[start];
    int decimals = 0;
    const bool plain = IsPlainNumber(line.substr(start, i - start), decimals);
    if (votes) {
      ++(plain ? plain_ : other_)[start];
    } else {
      ++(plain ? firstPlain_ : firstOther_)[start];
    }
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
  const int reach = static_cast<int>(held_.size());
  const auto at = [](const std::vector<int32_t>& counts, int p) { return counts[static_cast<std::size_t>(p)]; };
  const auto most = [&](const std::vector<int32_t>& counts, int from, int to) {
    int32_t m = 0;
    for (int p = from; p <= to; ++p) m = std::max(m, at(counts, p));
    return m;
  };
  // Few lines cross a cut; nearly every line holds something on each side.
  const int32_t fewLines = surveyed_ * 3 / 100;
  const auto nearlyEvery = [&](int32_t held) { return int64_t{held} * 4 >= int64_t{surveyed_} * 3; };

  // The runs of positions that more than those few lines hold (the rest,
  // held by a summary line or an overlong value, lies between fields like
  // a blank), cut where few lines cross.
  const auto dense = [&](int p) { return at(held_, p) > fewLines; };
  std::vector<std::pair<int, int>> spans;
  for (int p = 0; p < reach;) {
    if (!dense(p)) {
      ++p;
      continue;
    }
    const int first = p;
    while (p < reach && dense(p)) ++p;
    const int last = p - 1;
    int from = first;
    for (int q = first + 1; q <= last;) {
      if (at(crossed_, q) > fewLines) {
        ++q;
        continue;
      }
      // Of a stretch of such positions, the one fewest lines cross, and of
      // those the one where the count of lines held changes most.
      int best = q;
      const auto change = [&](int c) { return std::abs(at(held_, c) - at(held_, c - 1)); };
      for (; q <= last && at(crossed_, q) <= fewLines; ++q) {
        if (at(crossed_, q) < at(crossed_, best) || (at(crossed_, q) == at(crossed_, best) && change(q) > change(best)))
          best = q;
      }
      if (nearlyEvery(most(held_, from, best - 1)) && nearlyEvery(most(held_, best, last))) {
        spans.emplace_back(from, best - 1);
        from = best;
      }
    }
    spans.emplace_back(from, last);
  }

  // A sparse span whose every value starts one blank after another value
  // holds the next words of the values to its left.
  std::vector<std::pair<int, int>> joined;
  for (const auto& span : spans) {
    int32_t values = 0;
    int32_t nextWords = 0;
    for (int p = span.first; p <= span.second; ++p) {
      values += at(starts_, p);
      nextWords += at(nextWord_, p);
    }
    const bool sparse = int64_t{most(held_, span.first, span.second)} * 2 < surveyed_;
    if (!joined.empty() && sparse && values > 0 && nextWords == values) {
      joined.back().second = span.second;
    } else {
      joined.push_back(span);
    }
  }
  proposal.foundFields = static_cast<int>(joined.size());

  std::vector<Core> cores;
  const bool firstVotes = surveyed_ <= 1;
  for (const auto& [first, last] : joined) {
    Core core;
    core.first = first;
    core.last = last;
    int64_t numbers = 0;
    int64_t others = 0;
    for (int p = first; p <= last; ++p) {
      numbers += at(firstVotes ? firstPlain_ : plain_, p);
      others += at(firstVotes ? firstOther_ : other_, p);
    }
    core.number = numbers > others && core.Width() <= kGuessNumberWidth;
    // A label wider than a label cell holds is cut into several.
    if (!core.number && core.Width() > kGuessLabelWidth) {
      for (int from = core.first; from <= core.last; from += kGuessLabelWidth) {
        Core part = core;
        part.first = from;
        part.last = std::min(core.last, from + kGuessLabelWidth - 1);
        cores.push_back(part);
      }
    } else {
      cores.push_back(core);
    }
  }

  // The blanks between the fields go to their neighbours: a label takes the
  // blanks after it, a number those before it; between a label and a number
  // they share, the number taking the odd one; between a number and a label
  // the label takes them, so that a reader who sets the number flush right
  // in its column still shows the blanks before the label.  Before the first
  // field they go to the first field.  What no neighbour can take within its
  // widest width becomes blank label fields.
  std::vector<GuessedField> fields;
  int position = 0;      // the next position to give a field
  int extendLeftBy = 0;  // blanks the next core takes before it
  for (std::size_t i = 0; i < cores.size(); ++i) {
    const Core& core = cores[i];
    if (i == 0) {
      const int gap = core.first;
      const int take = std::min(gap, core.Cap() - core.Width());
      AddFillers(fields, 0, gap - take);
      position = gap - take;
      extendLeftBy = take;
    }
    GuessedField field{position, extendLeftBy + core.Width(), core.number, -1, 0, {}};
    if (i + 1 < cores.size()) {
      const Core& next = cores[i + 1];
      const int gap = next.first - core.last - 1;
      const int roomLeft = core.Cap() - field.width;
      const int roomRight = next.Cap() - next.Width();
      int toLeft = 0;
      int toRight = 0;
      const int base = core.last + 1;  // the gap's first position
      if (!core.number && next.number) {
        toRight = std::min((gap + 1) / 2, roomRight);
        toLeft = std::min(gap - toRight, roomLeft);
        toRight = std::min(gap - toLeft, roomRight);
      } else if (core.number) {
        toRight = std::min(gap, roomRight);
        toLeft = std::min(gap - toRight, roomLeft);
      } else {
        toLeft = std::min(gap, roomLeft);
        toRight = std::min(gap - toLeft, roomRight);
      }
      // Where a few lines hold something in the gap, the cut goes where the
      // fewest of them cross it, as near the rule's place as it can.
      if (toLeft + toRight == gap) {
        const int preferred = toLeft;
        for (int left = std::max(0, gap - roomRight); left <= std::min(gap, roomLeft); ++left) {
          const int32_t crossing = at(crossed_, base + left);
          const int32_t best = at(crossed_, base + toLeft);
          if (crossing < best || (crossing == best && std::abs(left - preferred) < std::abs(toLeft - preferred)))
            toLeft = left;
        }
        toRight = gap - toLeft;
      }
      field.width += toLeft;
      fields.push_back(field);
      AddFillers(fields, field.start + field.width, gap - toLeft - toRight);
      position = next.first - toRight;
      extendLeftBy = toRight;
    } else {
      // The last field reaches to the end of the longest line, ruling lines
      // included: a label takes what it can, blank label fields the rest.
      const int end = std::max(static_cast<int>(reach_), field.start + field.width);
      const int take = core.number ? 0 : std::min(end - field.start - field.width, kGuessLabelWidth - field.width);
      field.width += take;
      fields.push_back(field);
      AddFillers(fields, field.start + field.width, end - field.start - field.width);
    }
  }
  if (cores.empty() && rulingLines_ > 0) AddFillers(fields, 0, static_cast<int>(reach_));

  if (!JoinToColumns(fields)) {
    proposal.tooManyColumns = true;
    fields.clear();
  }
  proposal.fields = std::move(fields);
  return proposal;
}

ProposalCheck::ProposalCheck(ColumnProposal proposal)
    : proposal_(std::move(proposal)),
      decimals_(proposal_.fields.size(), 0),
      refused_(proposal_.fields.size(), 0) {}

void ProposalCheck::Add(std::string_view line) {
  ++lines_;
  for (std::size_t f = 0; f < proposal_.fields.size(); ++f) {
    GuessedField& field = proposal_.fields[f];
    if (!field.number || refused_[f] != 0) continue;
    const auto start = static_cast<std::size_t>(field.start);
    if (start >= line.size()) continue;
    const std::string_view text = line.substr(start, static_cast<std::size_t>(field.width));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    bool startsLikeNumber = IsAsciiDigit(text[first]);
    if (text[first] == '-') {
      if (first + 1 == text.size()) {
        refused_[f] = 1;  // a lone minus: error 5
      } else {
        startsLikeNumber = IsAsciiDigit(text[first + 1]);
      }
    }
    // A text in a number field becomes a label cell of the whole field,
    // which holds no more than a label cell's 240 characters.
    if (refused_[f] == 0 && !startsLikeNumber && field.width > kGuessLabelWidth) refused_[f] = 1;
    if (refused_[f] == 0 && startsLikeNumber) {
      // The number's value must give back the whole field.
      const std::size_t end = std::min(text.find(' ', first), text.size());
      int decimals = 0;
      if (IsPlainNumber(text.substr(first, end - first), decimals) &&
          text.find_first_not_of(' ', end) == std::string_view::npos) {
        decimals_[f] = std::max(decimals_[f], decimals);
      } else {
        refused_[f] = 1;
      }
    }
    if (refused_[f] != 0) {
      field.exampleLine = lines_;
      const std::string_view value = text.substr(first);
      field.example = std::string(value.substr(0, std::min(value.find_last_not_of(' ') + 1, std::size_t{20})));
    }
  }
}

ColumnProposal ProposalCheck::Finish() {
  for (std::size_t f = 0; f < proposal_.fields.size(); ++f) {
    GuessedField& field = proposal_.fields[f];
    if (!field.number) continue;
    if (refused_[f] != 0) {
      field.number = false;
      if (field.width > kGuessLabelWidth) {
        // Too wide for a label cell: the checked lines keep it apart.
        field.exampleLine = 0;
      }
    } else if (decimals_[f] >= 1 && decimals_[f] <= 9) {
      field.decimals = decimals_[f];
    }
  }
  // A number field wider than a label cell that fell back to a label.
  std::vector<GuessedField> fields;
  for (const GuessedField& field : proposal_.fields) {
    if (field.number || field.width <= kGuessLabelWidth) {
      fields.push_back(field);
      continue;
    }
    for (int from = 0; from < field.width; from += kGuessLabelWidth) {
      GuessedField part = field;
      part.start = field.start + from;
      part.width = std::min(kGuessLabelWidth, field.width - from);
      if (from != 0) {
        part.exampleLine = 0;
        part.example.clear();
      }
      fields.push_back(part);
    }
  }
  proposal_.fields = std::move(fields);
  if (!JoinToColumns(proposal_.fields)) {
    proposal_.tooManyColumns = true;
    proposal_.fields.clear();
  }
  return std::move(proposal_);
}

namespace {

template <typename Lines>
ColumnProposal BothPasses(const Lines& lines) {
  ColumnSurvey survey;
  for (const auto& line : lines) survey.Add(line);
  ProposalCheck check(survey.Propose());
  for (const auto& line : lines) check.Add(line);
  return check.Finish();
}

}  // namespace

ColumnProposal GuessColumns(std::span<const std::string_view> lines) { return BothPasses(lines); }
ColumnProposal GuessColumns(std::span<const std::string> lines) { return BothPasses(lines); }

}  // namespace celljet::driver
