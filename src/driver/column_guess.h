// The column specification list a text file suggests.  Two passes over the
// lines:
//
// 1. The survey (ColumnSurvey::Add) sees each line once and keeps counts per
//    character position: how many lines hold a non-blank there, how many
//    hold one there and just before it (a value that crosses the position),
//    where values start, whether they start one blank after the value before
//    them (the next word of the same value), and whether they are plain
//    numbers.  The first line (most often a header) and lines made mostly of
//    ruling characters (-=_+~*#|) do not vote on a column's type; ruling
//    lines take no part in the survey at all.
//
// 2. Propose() cuts the positions into fields: a field for every run of
//    positions that some line holds, a cut inside a run where only a few
//    lines (3%) cross it and both sides hold something in nearly every line,
//    and a sparse run whose values are each one blank after the field to its
//    left joined to that field.  A field is a number field where most of its
//    values are plain numbers.
//
// 3. The check (ProposalCheck) sees every line again, ruling lines and the
//    first line included, and keeps a number field only where every value of
//    every line converts back whole: a plain number alone in its field, or a
//    text that does not start like a number (it becomes a label cell with its
//    text).  Its format is "Fd" for the most decimals any value has (1 to 9).
//
// The widths tile every line from its first character on, so a conversion
// with the list keeps every character of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace celljet::driver {

// The widest label field: a label cell holds at most 240 characters.
inline constexpr int kGuessLabelWidth = 240;
// The widest number field: a column's width record holds at most 255.
inline constexpr int kGuessNumberWidth = 255;
// Columns a worksheet holds.
inline constexpr int kGuessColumns = 256;

struct GuessedField {
  int start = 0;  // 0-based position of the field's first character
  int width = 0;
  bool number = false;
  int decimals = -1;  // a number field's: d for the format "Fd", -1 for the default format
  // A label field in which most values are plain numbers: the first line
  // (1-based) that keeps it from being a number field, and the value there
  // (empty: two values in one field, or a value cut by the field's edge).
  int32_t exampleLine = 0;
  std::string example;
};

struct ColumnProposal {
  std::vector<GuessedField> fields;
  // The fields found needed more columns than a worksheet holds, even with
  // neighbours joined into label fields: `fields` is empty.
  bool tooManyColumns = false;
  int foundFields = 0;  // fields found before label fields were joined to fit
};

// A value (a run of non-blanks) that a number field turns into a number cell
// whose value gives back every character: an optional minus, then 0 or a
// digit string without leading zeros, then optionally a point and at least
// one digit; at most 15 digits in all (every such decimal survives the
// double), and no minus before a zero.  `decimals` is the count of digits
// after the point.
bool IsPlainNumber(std::string_view value, int& decimals);

// A lone "-" (after blanks), which a number field refuses with error 5.
bool IsLoneMinus(std::string_view field);

// A line made only, or mostly, of ruling characters: no vote, no survey.
bool IsRulingLine(std::string_view line);

class ColumnSurvey {
 public:
  // The next line of the text file, as the line reader gives it.
  void Add(std::string_view line);
  int32_t Lines() const { return lines_; }
  // The widest line seen, without its trailing blanks.
  std::size_t Reach() const { return reach_; }

  // The fields from the counts, before the check.
  ColumnProposal Propose() const;

 private:
  void Grow(std::size_t length);

  int32_t lines_ = 0;
  int32_t surveyed_ = 0;  // lines that hold a non-blank and are no ruling
  int32_t rulingLines_ = 0;
  std::size_t reach_ = 0;
  std::vector<int32_t> held_;       // surveyed lines with a non-blank here
  std::vector<int32_t> crossed_;    // ... with a non-blank here and just before
  std::vector<int32_t> starts_;     // values that start here
  std::vector<int32_t> nextWord_;   // values that start here one blank after a value
  std::vector<int32_t> plain_;      // voting values that start here and are plain numbers
  std::vector<int32_t> other_;      // voting values that start here and are not
  std::vector<int32_t> firstPlain_;  // the same for the first line, which votes only
  std::vector<int32_t> firstOther_;  // when no other line does
};

// The check of the second pass: a number field stays one only if every line
// converts back whole there.
class ProposalCheck {
 public:
  explicit ProposalCheck(ColumnProposal proposal);
  void Add(std::string_view line);
  ColumnProposal Finish();

 private:
  ColumnProposal proposal_;
  int32_t lines_ = 0;
  std::vector<int> decimals_;    // most decimals seen per field
  std::vector<uint8_t> refused_;
};

// Both passes over lines held in memory (the tests' and the fuzzer's way).
ColumnProposal GuessColumns(std::span<const std::string_view> lines);
ColumnProposal GuessColumns(std::span<const std::string> lines);

}  // namespace celljet::driver
