// The worksheet's base name: the text file's name up to the last period of
// its last path component, by each system's rules of writing names.
#include <gtest/gtest.h>

#include <string>

#include "platform/name_resolution.h"

namespace celljet::platform {
namespace {

struct Case {
  std::string_view name;
  std::string_view base;
};

void ExpectBases(const NameRules& rules, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(std::string(c.name.substr(0, BaseNameLength(c.name, rules))), c.base);
  }
}

TEST(BaseName, IsCutAtTheLastPeriodOfTheLastComponentOnPosix) {
  ExpectBases(PosixNameRules(), {
                                    {"TEST.TXT", "TEST"},
                                    {"DATA", "DATA"},
                                    {"A.B.C", "A.B"},
                                    {".TXT", ".TXT"},
                                    {"JOHN.SMITH/REPORT", "JOHN.SMITH/REPORT"},
                                    {"JOHN.SMITH/REPORT.TXT", "JOHN.SMITH/REPORT"},
                                    {"2024.03/.TXT", "2024.03/.TXT"},
                                    {"../REPORT", "../REPORT"},
                                    {"./A.TXT", "./A"},
                                    {"DIR/", "DIR/"},
                                    // a backslash and a colon are characters of a POSIX name
                                    {"C:\\EXPORTS\\2024.03\\REPORT", "C:\\EXPORTS\\2024"},
                                    {"C:REPORT", "C:REPORT"},
                                });
}

TEST(BaseName, IsCutAtTheLastPeriodOfTheLastComponentOnWindows) {
  ExpectBases(WindowsNameRules(), {
                                      {"TEST.TXT", "TEST"},
                                      {"A.B.C", "A.B"},
                                      {".TXT", ".TXT"},
                                      {"C:\\EXPORTS\\2024.03\\REPORT", "C:\\EXPORTS\\2024.03\\REPORT"},
                                      {"C:\\EXPORTS\\2024.04\\REPORT.TXT", "C:\\EXPORTS\\2024.04\\REPORT"},
                                      {"JOHN.SMITH/REPORT", "JOHN.SMITH/REPORT"},
                                      {"REL.2\\.TXT", "REL.2\\.TXT"},
                                      {"C:REPORT", "C:REPORT"},       // the drive's current folder
                                      {"C:.TXT", "C:.TXT"},           // a period that starts the component
                                      {"C:A.B", "C:A"},
                                      {"1:A.B", "1:A"},               // no drive: an ordinary name
                                      {"AB:C.D", "AB:C"},             // a colon past the drive is no separator
                                      {"\\\\SERVER\\SHARE.1\\DATA", "\\\\SERVER\\SHARE.1\\DATA"},
                                  });
}

// Shift-JIS (code page 932): the byte after a lead byte is part of the
// character, even where it is a backslash (0x5C) or a letter.
std::bitset<256> ShiftJisLeadBytes() {
  std::bitset<256> lead;
  for (int b = 0x81; b <= 0x9F; ++b) lead.set(static_cast<std::size_t>(b));
  for (int b = 0xE0; b <= 0xFC; ++b) lead.set(static_cast<std::size_t>(b));
  return lead;
}

TEST(BaseName, SkipsTheTrailBytesOfDoubleByteCharacters) {
  // "\x83\x5C" is katakana SO, whose second byte is the backslash.
  ExpectBases(WindowsNameRules(ShiftJisLeadBytes()), {
                                                         {"A.B\\\x83\x5C", "A.B\\\x83\x5C"},
                                                         {"\x83\x5C.TXT", "\x83\x5C"},
                                                         {"X.Y\\\x83\x5C\x83\x5C.TXT", "X.Y\\\x83\x5C\x83\x5C"},
                                                         {"A\x83\x5C.B", "A\x83\x5C"},
                                                     });
  // Without the lead bytes the same bytes end a component.
  ExpectBases(WindowsNameRules(), {{"A.B\\\x83\x5C", "A.B\\\x83\x5C"}, {"A\x83\x5C.B", "A\x83\x5C.B"}});
}

TEST(UpperSingleBytes, LeavesTheTrailBytesOfDoubleByteCharactersAlone) {
  const struct {
    std::string_view text;
    std::string_view upper;
  } cases[] = {
      // "\x83\x66\x81\x5B\x83\x5E" is DE-TA in katakana; 0x66 is 'f' as a single byte.
      {"\x83\x66\x81\x5B\x83\x5E.txt", "\x83\x66\x81\x5B\x83\x5E.TXT"},
      {"abc\x83\x61x", "ABC\x83\x61X"},
      {"a\x83", "A\x83"},  // a lead byte at the end has no trail byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperSingleBytes(c.text, ShiftJisLeadBytes()), c.upper);
  }
  EXPECT_EQ(UpperSingleBytes("\x83\x66.txt", {}), "\x83\x46.TXT");  // a single-byte code page
}

// A stand-in for the system's long-name lookup: the short name of the
// fixture has a long form, every other name has none.
std::string LongNameOf(const std::string& path) {
  if (path == "MY_F~QBX.TXT") return "My file.2024.txt";
  if (path == "c:\\Work.1\\my_f~qbx.txt") return "C:\\WORK.1\\My file.2024.txt";
  if (path == "Long.txt") return "long.txt";  // the name itself, in another case
  return {};
}

TEST(WorksheetBaseName, IsCutFromTheLongFormOfAShortName) {
  const NameRules rules = WindowsNameRules({}, &LongNameOf);
  const struct {
    std::string_view typed;
    std::string_view typedBase;
    std::string_view upperBase;
  } cases[] = {
      {"MY_F~QBX.TXT", "My file.2024", "MY FILE.2024"},
      {"c:\\Work.1\\my_f~qbx.txt", "c:\\Work.1\\My file.2024", "C:\\WORK.1\\MY FILE.2024"},
      {"Long.txt", "Long", "LONG"},
      {"Other.txt", "Other", "OTHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed));
    const BaseName base = WorksheetBaseName(c.typed, UpperSingleBytes(c.typed, {}), rules);
    EXPECT_EQ(base.typed, c.typedBase);
    EXPECT_EQ(base.upper, c.upperBase);
  }
}

}  // namespace
}  // namespace celljet::platform
