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

TEST(FormCommandTail, StripsBlanksAtBothEndsAndUpperCasesOnlyAsciiLetters) {
  struct Case {
    std::string joined, typed, upper;
  };
  const Case cases[] = {
      {"  test.txt l25 n10 \"c2\"", "test.txt l25 n10 \"c2\"", "TEST.TXT L25 N10 \"C2\""},
      {"\tx.txt ", "\tx.txt", "\tX.TXT"},                  // a leading tab is not removed
      {"a.txt L5  \t", "a.txt L5", "A.TXT L5"},            // blanks and tabs at the end go
      {"a.txt N5 \"c2\" \t ", "a.txt N5 \"c2\"", "A.TXT N5 \"C2\""},
      {"\"my file\" L5 ", "\"my file\" L5", "\"MY FILE\" L5"},
      // Inside a double quote that is never closed they stay.
      {"a.txt N5 \"c2 ", "a.txt N5 \"c2 ", "A.TXT N5 \"C2 "},
      {"a.txt N5 \"c2\" N5 \"  \t", "a.txt N5 \"c2\" N5 \"  \t", "A.TXT N5 \"C2\" N5 \"  \t"},
      {"caf\xe9.txt l5", "caf\xe9.txt l5", "CAF\xe9.TXT L5"},  // bytes from 80h unchanged
      {"a.txt L5\rN5", "a.txt L5", "A.TXT L5"},                // the tail ends at a CR
      {"a.txt L5 \r", "a.txt L5", "A.TXT L5"},
      {"a.txt L5 \0 x", "a.txt L5", "A.TXT L5"},               // or at a NUL
      {"   ", "", ""},
      {" \t \t", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    const CommandTail tail = FormCommandTail(c.joined);
    EXPECT_EQ(tail.typed, c.typed);
    EXPECT_EQ(tail.upper, c.upper);
  }
}

TEST(FindFileName, NameBeforeTheFirstBlankOrBetweenDoubleQuotes) {
  using Form = FileNameToken::Form;
  struct Case {
    std::string tail;
    Form form;
    std::string name;  // for kNamed and kBare
    std::size_t blank;  // for kNamed
  };
  const Case cases[] = {
      {"T.TXT L5", Form::kNamed, "T.TXT", 5},
      {"T.TXT", Form::kBare, "T.TXT", 0},
      {"T\"X\".TXT L5", Form::kNamed, "T\"X\".TXT", 8},  // a quote inside a name is part of it
      {"\tT.TXT L5", Form::kNamed, "\tT.TXT", 6},          // only a blank ends a name
      {"\"MY FILE.TXT\" L5", Form::kNamed, "MY FILE.TXT", 13},
      {"\"MY FILE.TXT\"", Form::kBare, "MY FILE.TXT", 0},
      {"\" A \" L5", Form::kNamed, " A ", 5},
      {"\"T.TXT\"  L5", Form::kNamed, "T.TXT", 7},
      {"\"T.TXT", Form::kBad, "", 0},        // never closed
      {"\"T.TXT L5", Form::kBad, "", 0},
      {"\"\" L5", Form::kBad, "", 0},        // empty
      {"\"\"", Form::kBad, "", 0},
      {"\"T.TXT\"L5", Form::kBad, "", 0},    // not followed by a blank
      {"\"T.TXT\"\tL5", Form::kBad, "", 0},
      {"\"T\".TXT L5", Form::kBad, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const FileNameToken token = FindFileName(c.tail);
    EXPECT_EQ(token.form, c.form);
    if (c.form == Form::kBad) continue;
    EXPECT_EQ(c.tail.substr(token.start, token.length), c.name);
    if (c.form == Form::kNamed) {
      EXPECT_EQ(token.blank, c.blank);
      EXPECT_EQ(c.tail[token.blank], ' ');
    }
  }
}

// Words after a number specification that look like a format code but set
// none, as callers that pass an argument array hand them over on Windows.
TEST(FindUnsetFormats, NamesTheWordsThatLookLikeACodeAfterANumberSpecification) {
  struct Case {
    std::string tail;
    std::vector<std::string> found;  // "SPEC WORD CODE"
  };
  const Case cases[] = {
      // Python's subprocess with a list, .NET's ArgumentList, Node: \"C2\".
      {R"(Test.txt L25 N10 \"C2\")", {R"(N10 \"C2\" C2)"}},
      {R"(Test.txt L25 N10 \"C2\" N5 \"f0\")", {R"(N10 \"C2\" C2)", R"(N5 \"f0\" f0)"}},
      // cmd's N10 C2, and quotes of other kinds.
      {"Test.txt N10 C2", {"N10 C2 C2"}},
      {"Test.txt n10 p12 L5", {"n10 p12 p12"}},
      {"Test.txt N10 'C2'", {"N10 'C2' C2"}},
      {"Test.txt N10   `F1`", {"N10 `F1` F1"}},
      // The one-argument form as a caller that passes an array makes it.
      {R"(Test.txt "L25 N10 \"C2\"")", {R"(N10 \"C2\"" C2)"}},
      // A format that is set, or words that are no code: nothing.
      {R"(Test.txt L25 N10 "C2")", {}},
      {R"(Test.txt N10 "C2" C3)", {}},
      {"Test.txt L10 C2", {}},
      {"Test.txt N10 C", {}},
      {"Test.txt N10 C2X", {}},
      {"Test.txt N10 G1", {}},
      {"Test.txt N10", {}},
      {"Test.txt", {}},
      {R"("N10 C2" L5)", {}},  // the file's name is no specification
      // The walk finds an N inside a word as the conversion does.
      {"Test.txt XN5 F2", {"N5 F2 F2"}},
      {R"(Test.txt N5 "C2 N5 C3)", {}},  // inside a format that is never closed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::vector<std::string> found;
    for (const UnsetFormat& u : FindUnsetFormats(c.tail)) {
      found.push_back(std::string(u.spec) + " " + std::string(u.word) + " " + std::string(u.code));
    }
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(UnsetFormatWarnings(R"(Test.txt N10 \"C2\")"),
            "celljet: warning: \\\"C2\\\" after N10 sets no format; type the code in double quotes: N10 \"C2\"\n");
  // A word's control characters are escaped.
  EXPECT_EQ(UnsetFormatWarnings("T N\x1b" "5 'C2'"),
            "celljet: warning: 'C2' after N\\x1b5 sets no format; type the code in double quotes: N\\x1b5 \"C2\"\n");
}

}  // namespace
}  // namespace celljet::driver
