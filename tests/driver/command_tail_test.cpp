#include "driver/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace celljet::driver {
namespace {

TEST(JoinArguments, RestoresTheQuotesAShellRemovesAroundAFormatCode) {
  struct Case {
    std::vector<std::string_view> args;
    std::string joined;
  };
  const Case cases[] = {
      {{"Test.txt", "L25", "L17", "L20", "N10", "C2"}, R"(Test.txt L25 L17 L20 N10 "C2")"},
      {{"Test.txt", "n10", "f0"}, R"(Test.txt n10 "f0")"},
      {{"Test.txt", "N8", "P"}, R"(Test.txt N8 "P")"},
      {{"Test.txt", "N8", "p12"}, R"(Test.txt N8 "p12")"},
      // Not after an N argument, not a bare code, or already quoted: as typed.
      {{"Test.txt", "L8", "C2"}, "Test.txt L8 C2"},
      {{"Test.txt", "N8", "C2X"}, "Test.txt N8 C2X"},
      {{"Test.txt", "N8", "G1"}, "Test.txt N8 G1"},
      {{"Test.txt", "N8", "\"C2\""}, R"(Test.txt N8 "C2")"},
      {{"Test.txt", "N8", "C2", "C3"}, R"(Test.txt N8 "C2" C3)"},
      // The second argument is never a format code, even after a file named N...
      {{"NOTES.TXT", "C2"}, "NOTES.TXT C2"},
      // A whole list as one argument quoted for the shell.
      {{"Test.txt", R"(L25 N10 "C2")"}, R"(Test.txt L25 N10 "C2")"},
      {{}, ""},
      {{"Test.txt"}, "Test.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(JoinArguments(c.args), c.joined);
  }
}

TEST(FormCommandTail, StripsLeadingBlanksAndUpperCasesOnlyAsciiLetters) {
  struct Case {
    std::string joined, typed, upper;
  };
  const Case cases[] = {
      {"  test.txt l25 n10 \"c2\"", "test.txt l25 n10 \"c2\"", "TEST.TXT L25 N10 \"C2\""},
      {"\tx.txt ", "\tx.txt ", "\tX.TXT "},                    // a tab is not removed
      {"a.txt L5  \t", "a.txt L5  \t", "A.TXT L5  \t"},        // trailing blanks stay
      {"caf\xe9.txt l5", "caf\xe9.txt l5", "CAF\xe9.TXT L5"},  // bytes from 80h unchanged
      {"a.txt L5\rN5", "a.txt L5", "A.TXT L5"},                // the tail ends at a CR
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    const CommandTail tail = FormCommandTail(c.joined);
    EXPECT_EQ(tail.typed, c.typed);
    EXPECT_EQ(tail.upper, c.upper);
  }
}

}  // namespace
}  // namespace celljet::driver
