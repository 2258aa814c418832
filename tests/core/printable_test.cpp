#include "core/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a terminal would act on is shown as \xHH; text, UTF-8 and the
// letters of a code page stay as they are.
TEST(Printable, EscapesExactlyTheControlCharacters) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"REPORT.TXT", "REPORT.TXT"},
      {"a\x1b]52;c;ZWNobw==\x07", "a\\x1b]52;c;ZWNobw==\\x07"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
      {"tab\there", "tab\\x09here"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},         // CSI in UTF-8
      {"\xc2\x85", "\\xc2\\x85"},                // NEL in UTF-8
      {"M\x81ller", "M\x81ller"},                // code page 437's u-umlaut
      {"Bj\xc3\xb8rn", "Bj\xc3\xb8rn"},          // UTF-8 letter
      {"\xc2\xa0", "\xc2\xa0"},                  // no-break space, not C1
      {"\xe2\x82\xac", "\xe2\x82\xac"},          // euro sign: its 82 is no C1
      {"Bj\xf8rn", "Bj\xf8rn"},                  // Latin-1 letter
      {"\x83\x66\x81\x5b\x83\x5e", "\x83\x66\x81\x5b\x83\x5e"},  // code page 932's "data"
      {"\xc2", "\xc2"},                          // a lead byte at the end
      {"C:\\exports\\x1b", "C:\\exports\\x1b"},  // backslashes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(celljet::Printable(c.text), c.shown) << c.shown;
}

TEST(ColumnLetters, CountsAsAWorksheetDoes) {
  const struct {
    int column;
    const char* letters;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {255, "IV"}, {701, "ZZ"}, {702, "AAA"}, {65535, "CRXP"}};
  for (const auto& c : cases) EXPECT_EQ(celljet::ColumnLetters(c.column), c.letters) << c.column;
}

}  // namespace
