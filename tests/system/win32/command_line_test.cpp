#include "system/win32/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "driver/command_tail.h"

namespace celljet::driver {
namespace {

TEST(TailAfterProgramName, KeepsEverythingAfterTheNameAsTyped) {
  struct Case {
    std::string_view line;
    std::string_view tail;
  };
  const Case cases[] = {
      // The usage screen's example, typed at the cmd prompt: quotes stay.
      {R"(celljet Test.txt L25 L17 L20 N10 "C2")", R"( Test.txt L25 L17 L20 N10 "C2")"},
      {R"(C:\TOOLS\CELLJET.EXE  t.txt   n5 "f0"  )", R"(  t.txt   n5 "f0"  )"},
      // A quoted name may hold blanks; each quote opens or closes a quoted
      // part, so a name may also be quoted in pieces.
      {R"("C:\Program Files\Celljet\celljet.exe" T.TXT L5)", " T.TXT L5"},
      {R"("C:\Program Files"\Celljet\celljet.exe T.TXT L5)", " T.TXT L5"},
      {R"(celljet"x y"z "T.TXT" L5)", R"( "T.TXT" L5)"},
      // Backslashes before a quote are plain characters in the name.
      {R"("C:\dir\\" T.TXT)", " T.TXT"},
      // A tab ends the name too and stays in the tail.
      {"celljet\tT.TXT L5", "\tT.TXT L5"},
      // Nothing after the name, or a quote never closed.
      {"celljet", ""},
      {R"("C:\a b\celljet.exe)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TailAfterProgramName(c.line), c.tail);
    const std::wstring wide(c.line.begin(), c.line.end());
    const std::wstring wideTail(c.tail.begin(), c.tail.end());
    EXPECT_EQ(TailAfterProgramName(std::wstring_view(wide)), wideTail);
  }
}

TEST(TailAfterProgramName, GivesTheTailThatTheArgumentsJoinToElsewhere) {
  // What a cmd user types and what a POSIX shell user types for the same
  // conversion reach the conversion as the same command tail.
  const std::string_view line = R"(celljet Test.txt L25 L17 L20 N10 "C2")";
  const std::string_view args[] = {"Test.txt", "L25", "L17", "L20", "N10", "C2"};
  EXPECT_EQ(FormCommandTail(TailAfterProgramName(line)).upper, FormCommandTail(JoinArguments(args)).upper);
}

}  // namespace
}  // namespace celljet::driver
