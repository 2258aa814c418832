// The program's entry against a system of stand-ins: what it writes where,
// with the system's line ends, and the exit status when the output cannot
// take the text.
#include "driver/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/information.h"
#include "platform/memory_file_system.h"

namespace celljet::driver {
namespace {

class FakeSystem final : public System {
 public:
  SystemFacts facts;
  std::optional<std::string> rawTail;
  std::string refusal;  // the reason WriteOutput gives, empty: it takes the text
  std::string out, err;
  platform::MemoryFileSystem files;
  bool prepared = false;

  SystemFacts Facts() const override { return facts; }
  std::optional<std::string> RawTail() override { return rawTail; }
  std::string WriteOutput(std::string_view text) override {
    if (refusal.empty()) out += text;
    return refusal;
  }
  void WriteError(std::string_view text) noexcept override { err += text; }
  platform::FileSystem& Files() override { return files; }
  void PrepareConversion() override { prepared = true; }
  std::unique_ptr<console::Console> MakeConsole() override { return std::make_unique<console::VirtualConsole>(); }
  std::unique_ptr<console::KeyReader> MakeKeyReader() override { return nullptr; }
};

int EnterWith(FakeSystem& system, const std::vector<std::string_view>& args) { return Enter(system, args); }

TEST(Entry, TextsOnStandardOutputTakeTheSystemsLineEndsAndAFailedWriteIsExit1) {
  for (const std::string_view lineEnd : {std::string_view("\n"), std::string_view("\r\n")}) {
    SCOPED_TRACE(lineEnd.size());
    FakeSystem system;
    system.facts.lineEnd = lineEnd;
    EXPECT_EQ(EnterWith(system, {"--version"}), 0);
    EXPECT_EQ(system.out, WithLineEnds(VersionText(), lineEnd));
    EXPECT_TRUE(system.out.ends_with(lineEnd));
    EXPECT_EQ(system.err, "");
    EXPECT_FALSE(system.prepared);

    FakeSystem full;
    full.facts.lineEnd = lineEnd;
    full.refusal = "No space left on device";
    for (const char* request : {"--version", "--help"}) {
      full.err.clear();
      EXPECT_EQ(EnterWith(full, {request}), 1) << request;
      EXPECT_EQ(full.err, "celljet: write error: No space left on device\n");
    }
  }
  EXPECT_EQ(WithLineEnds("a\nb\r\nc\n", "\r\n"), "a\r\nb\r\nc\r\n");  // no CR doubled
  FakeSystem cmd;
  cmd.facts.shell = Shell::kCmd;
  EnterWith(cmd, {"--help"});
  EXPECT_EQ(cmd.out, WithLineEnds(WindowsHelpText(), "\n"));
}

// The conversion: the tail from the system where it has one, joined from the
// arguments otherwise; the words that set no format named before the run's
// own warnings and error line.
TEST(Entry, ConvertsTheSystemsTailAndNamesTheFormatsItDoesNotSet) {
  const std::string text = "Alpha     12.5\r\n";
  FakeSystem posix;
  posix.files.AddFile("T.TXT", text);
  EXPECT_EQ(EnterWith(posix, {"T.TXT", "L10", "N5", "C2"}), 0);
  EXPECT_TRUE(posix.prepared);
  EXPECT_EQ(posix.err, "");  // the shell's C2 is joined in quotes again
  ASSERT_TRUE(posix.files.Contents("T.WK1").has_value());

  FakeSystem windows;
  windows.facts.shell = Shell::kCmd;
  windows.facts.names = platform::WindowsNameRules();
  windows.rawTail = R"( T.TXT L10 N5 \"C2\" L3)";
  windows.files.AddFile("T.TXT", text);
  EXPECT_EQ(EnterWith(windows, {"T.TXT", "L10", "N5", "\"C2\""}), 0);
  EXPECT_EQ(windows.err, "celljet: warning: \\\"C2\\\" after N5 sets no format; type the code in double quotes: N5 \"C2\"\n");

  FakeSystem missing;
  missing.rawTail = "nothere.txt N5 C2";
  EXPECT_EQ(EnterWith(missing, {}), 1);
  EXPECT_EQ(missing.err,
            "celljet: warning: C2 after N5 sets no format; type the code in double quotes: N5 \"C2\"\n"
            "celljet: nothere.txt: File not found (error 53)\n");
}

}  // namespace
}  // namespace celljet::driver
