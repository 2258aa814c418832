// The column specification list a text file suggests: its fields are the
// runs of character positions that hold a non-blank in some line, each a
// number field when every value in it is a plain number, a label field
// otherwise; the widths tile every line from its first character on, so that
// a conversion with the list keeps every character of the file.
//
// The survey sees each line once and keeps only what the fields, known only
// after the last line, will need: per position whether any line holds a
// non-blank there; per position where a value (a run of non-blanks) starts,
// whether every value starting there was a plain number and with how many
// decimals; per position where a blank run between two values of a line
// starts, the shortest such run.  A field holds two values of one line
// exactly when such a run lies inside it.
#pragma once

#include <cstdint>
#include <map>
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
  // (1-based) that keeps it from being a number field, and why.
  int32_t exampleLine = 0;
  std::string example;  // the value that is no plain number, or empty: two values in one line
};

struct ColumnProposal {
  std::vector<GuessedField> fields;
  // The fields found needed more columns than a worksheet holds, even with
  // neighbours joined into label fields: `fields` is empty.
  bool tooManyColumns = false;
  int foundFields = 0;  // runs of non-blank positions found
};

// A value (a run of non-blanks) that a number field turns into a number cell
// whose value gives back every character: an optional minus, then 0 or a
// digit string without leading zeros, then optionally a point and at least
// one digit; at most 15 digits in all (every such decimal survives the
// double), and no minus before a zero.  `decimals` is the count of digits
// after the point.
bool IsPlainNumber(std::string_view value, int& decimals);

class ColumnSurvey {
 public:
  // The next line of the text file, as the line reader gives it.
  void Add(std::string_view line);
  int32_t Lines() const { return lines_; }
  // The widest line seen.
  std::size_t Reach() const { return occupied_.size(); }

  ColumnProposal Propose() const;

 private:
  void Grow(std::size_t length);

  int32_t lines_ = 0;
  std::vector<uint8_t> occupied_;       // a non-blank at this position in some line
  std::vector<int32_t> numberStarts_;   // plain numbers that start here
  std::vector<int32_t> otherStarts_;    // other values that start here
  std::vector<int32_t> firstOther_;     // first line where a value that is no plain number starts here, 0 none
  std::vector<uint32_t> decimals_;      // bit d: a plain number with d decimals (bit 31: 31 or more) starts here
  std::vector<int32_t> gapEnd_;         // least last position of a blank run between two values that starts here, -1
  std::vector<int32_t> gapLine_;        // the line of that run
  std::map<int, std::string> otherText_;  // the value behind firstOther_, cut to 20 characters
};

}  // namespace celljet::driver
