/*
 * Checks what a text survey concludes about bytes it is shown: their line ends, whether they are
 * UTF-8, and the mark they start with. Most cases put the bytes in an in-memory file and let a
 * line reader with a survey attached read to the end, then ask the survey. Each such input is read
 * again at several block sizes, because the answers must not depend on where the blocks cut it.
 * One test feeds the survey directly, to tell its answer between blocks from its answer at the
 * end.
 */
#include "input/text_survey.h"

#include <gtest/gtest.h>

#include <string>

#include "input/line_reader.h"
#include "platform/memory_file_system.h"

namespace celljet::input {
namespace {

struct Verdict {
  bool lfWithoutCr;
  bool utf8;
  // Lets one EXPECT_EQ compare both answers at once.
  friend bool operator==(Verdict, Verdict) = default;
};

// GoogleTest prints a failed comparison through this; without it the report would show only raw
// bytes.
std::ostream& operator<<(std::ostream& out, Verdict v) {
  return out << "{lfWithoutCr " << v.lfWithoutCr << ", utf8 " << v.utf8 << "}";
}

// The survey of `contents` read to its end by the line reader in blocks of
// `blockSize` bytes.
Verdict Survey(const std::string& contents, std::size_t blockSize) {
  platform::MemoryFileSystem fs;
  fs.AddFile("in.txt", contents);
  auto opened = fs.OpenForReading("in.txt");
  LineReader reader(*opened.file, blockSize);
  TextSurvey survey;
  reader.SetSurvey(&survey);
  std::string line;
  while (!reader.AtEnd()) reader.ReadLine(line);
  // Nothing here calls End(). The "sequence cut by the end of the file" case expects false, so the
  // reader must have reported the end by now.
  return {survey.LfWithoutCr(), survey.Utf8()};
}

TEST(TextSurvey, LineEndsAndCharacterSetOfWhatWasRead) {
  struct Case {
    const char* what;
    // Malformed forms have the right shape but a forbidden value: E0 80 AF would be U+002F in
    // three bytes, ED A0 80 is U+D800, and F4 90 80 80 is U+110000.
    std::string bytes;
    Verdict verdict;
  };
  const std::string pad(100, 'x');  // moves sequences across word and block edges
  // A single CR makes lfWithoutCr false. Plain ASCII is not counted as UTF-8: that takes at least
  // one multi-byte sequence and no malformed one anywhere in what was read.
  const Case cases[] = {
      {"empty file", "", {false, false}},
      {"ASCII with CR LF", "abc  12\r\nde   3\r\n", {false, false}},
      {"ASCII with CR alone", "abc\rdef\r", {false, false}},
      {"LF alone", "abc\ndef\n", {true, false}},
      {"an LF and one CR", "abc\ndef\r", {false, false}},
      {"a CR only after ^Z is not read", "abc\ndef\n\x1a\r\n", {true, false}},
      {"UTF-8, two-byte letters", "Caf\xC3\xA9 M\xC3\xBCller  12345.67\r\n", {false, true}},
      {"UTF-8 with LF line ends", pad + "\xE2\x82\xAC 5\n", {true, true}},
      {"UTF-8, three and four bytes", pad + "\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\r\n", {false, true}},
      {"CP437 with a lone 82h", "Caf\x82 12\r\n", {false, false}},
      {"UTF-8, then a CP437 byte", "Caf\xC3\xA9\r\n" + pad + "\x82\r\n", {false, false}},
      {"a CP437 byte, then UTF-8", "\x82\r\n" + pad + "Caf\xC3\xA9\r\n", {false, false}},
      {"overlong form", "a\xC0\x80\r\n", {false, false}},
      {"overlong three-byte form", "a\xE0\x80\xAF\r\n", {false, false}},
      {"surrogate", "a\xED\xA0\x80\r\n", {false, false}},
      {"above U+10FFFF", "a\xF4\x90\x80\x80\r\n", {false, false}},
      {"lead byte F5h", "a\xF5\x80\x80\x80\r\n", {false, false}},
      {"sequence cut by the end of the file", "Caf\xC3\xA9 \xC3", {false, false}},
      {"sequence cut by ^Z", "Caf\xC3\xA9 \xC3\x1a\xA9", {false, false}},
      {"stray bytes after ^Z are not read", "Caf\xC3\xA9\r\n\x1a\x82\xFF", {false, true}},
      // Far enough in to be found by the scan a kilobyte at a time.
      {"UTF-8 inside the second kilobyte", std::string(1500, 'x') + "\xC3\xA9" + std::string(1500, 'y'), {false, true}},
      {"a lone 82h inside the second kilobyte, UTF-8 at the end",
       std::string(1500, 'x') + "\x82" + std::string(1500, 'y') + "\xC3\xA9", {false, false}},
      {"UTF-8, then a lone 82h kilobytes later",
       "\xC3\xA9" + std::string(3000, 'x') + "\x82" + std::string(3000, 'y'), {false, false}},
      {"sequence broken by a NUL", "Caf\xC3" + std::string(1, '\0') + "\xA9\r\n", {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In "Caf\xC3\xA9" the sequence fills offsets 3 and 4, so blocks of 2 split it and blocks of 3
    // do not. The largest size holds every case in one block.
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(blockSize);
      EXPECT_EQ(Survey(c.bytes, blockSize), c.verdict);
    }
  }
}

// A run that stops early (an error on an early line) has read only some
// blocks: a sequence cut at the end of the last block read is no verdict.
TEST(TextSurvey, SequenceAtTheEdgeOfTheLastBlockReadIsNoStrayByte) {
  TextSurvey survey;
  const std::string first = "Caf\xC3\xA9 \xE2\x82";
  survey.Look(reinterpret_cast<const unsigned char*>(first.data()), first.size());
  EXPECT_TRUE(survey.Utf8());
  // The pending E2 82 could still have been completed by a further block; once the end is declared
  // it counts as a broken sequence, and the answer flips.
  survey.End();
  EXPECT_FALSE(survey.Utf8());
}

// The byte-order mark at the start of the file, however the blocks cut it.
TEST(TextSurvey, ByteOrderMarkAtTheStartOfTheFile) {
  using Mark = TextSurvey::Mark;
  const struct {
    const char* what;
    // The UTF-16 cases pass an explicit length because their NULs would otherwise end the string
    // early.
    std::string bytes;
    Mark mark;
  } cases[] = {
      {"UTF-16 LE (PowerShell 5.1, Notepad)", std::string("\xFF\xFE" "A\0l\0\r\0\n\0", 10), Mark::kUtf16},
      {"UTF-16 BE", std::string("\xFE\xFF\0A\0\r", 6), Mark::kUtf16},
      {"UTF-8", "\xEF\xBB\xBF" "Alpha 12\r\n", Mark::kUtf8},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", Mark::kUtf8},
      {"no mark", "Alpha 12\r\n", Mark::kNone},
      {"a mark that does not start the file", "x\xEF\xBB\xBF\r\n", Mark::kNone},
      {"two bytes of the UTF-8 mark", "\xEF\xBB", Mark::kNone},
      {"the UTF-8 mark cut by ^Z", "\xEF\xBB\x1A\xBF", Mark::kNone},
      {"empty file", "", Mark::kNone},
      {"CP437 letters", "\xFF\xE1\r\n", Mark::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Blocks of 2 cut the UTF-8 mark after EF BB, so the survey has to carry a partial match into
    // the next block.
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(blockSize);
      platform::MemoryFileSystem fs;
      fs.AddFile("in.txt", c.bytes);
      auto opened = fs.OpenForReading("in.txt");
      LineReader reader(*opened.file, blockSize);
      TextSurvey survey;
      reader.SetSurvey(&survey);
      std::string line;
      while (!reader.AtEnd()) reader.ReadLine(line);
      EXPECT_EQ(survey.ByteOrderMark(), c.mark);
    }
  }
}

}  // namespace
}  // namespace celljet::input
