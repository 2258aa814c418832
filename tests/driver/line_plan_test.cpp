// The line plan against the walk it stands in for: random command tails and
// text files, converted once with the plan and once walking the
// specification list for every line, must give the same worksheet bytes,
// screen, stream, outcome and standard error -- also when the worksheet's disk fills up or a
// write or read is refused at any point.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/virtual_console.h"
#include "driver/program.h"
#include "platform/memory_file_system.h"

namespace celljet::driver {
namespace {

struct Conversion {
  std::string tail;
  std::string text;
  bool onScreen = true;
  bool oldSheet = false;  // a worksheet of that name exists already
  std::string oldContents;
  bool reservable = true;
  std::size_t sizeLimit = 0;  // 0: none
  std::size_t writeErrorAt = 0;
  int16_t writeError = 0;
  int16_t readError = 0;
};

struct Result {
  Outcome outcome;
  std::string sheet;
  bool sheetExists = false;
  std::vector<std::string> screen;
  std::string stream;
  int plannedLines = 0;
};

Result Convert(const Conversion& setup, bool linePlan) {
  platform::MemoryFileSystem files;
  files.AddFile("T.TXT", setup.text);
  if (setup.oldSheet) {
    files.AddFile("T.WK1", setup.oldContents);
    if (!setup.reservable) files.SetReservable("T.WK1", false);
  }
  if (setup.sizeLimit != 0) files.SetSizeLimit("T.WK1", setup.sizeLimit);
  if (setup.writeError != 0) files.InjectWriteError("T.WK1", setup.writeErrorAt, setup.writeError);
  if (setup.readError != 0) files.InjectReadError("T.TXT", setup.readError);
  console::VirtualConsole screen;
  screen.SetOnScreen(setup.onScreen);
  Program program({files, screen, nullptr}, Options{linePlan});
  Result result;
  result.outcome = program.Run(setup.tail);
  const auto sheet = files.Contents("T.WK1");
  result.sheetExists = sheet.has_value();
  if (sheet) result.sheet = *sheet;
  result.screen = screen.Rows();
  result.stream = screen.Stream();
  result.plannedLines = program.PlannedLines();
  return result;
}

template <typename T>
const T& Pick(std::mt19937& rnd, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rnd)];
}

int Below(std::mt19937& rnd, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd); }

// A specification list of the usual shape with the oddities the walk has to
// get right: widths with fractions, signs, exponents, type marks and no
// digits; formats with and without quotes; filler; merged specifications.
std::string RandomTail(std::mt19937& rnd) {
  static const std::vector<std::string> kWidths = {"5",   "10",  "3",  "8",  "1",  "0",    "",    "2.5", "1.5",
                                                   "7.5", "12",  "25", "4",  "6",  "300",  "256", "255", "-3",
                                                   "1e1", "7%",  "&H5", "99999", "2 ", "0003", "40000", "9"};
  static const std::vector<std::string> kFormats = {"\"C2\"", "\"F0\"", "\"P1\"", "\"F%\"", "\"G%\"", "\"CX\"",
                                                    "\"C12\"", "\"\"", "\"F2", "\"", "\"c2\"", "\"P\""};
  static const std::vector<std::string> kFiller = {"X7", "5", "  ", "\"", "Q", "-"};
  std::string tail = "T.TXT ";
  const int specs = 1 + Below(rnd, 7);
  for (int i = 0; i < specs; ++i) {
    const int kind = Below(rnd, 20);
    if (kind < 2) {
      tail += Pick(rnd, kFiller);
    } else {
      const bool number = kind >= 11;
      tail += number ? (Below(rnd, 4) == 0 ? "n" : "N") : (Below(rnd, 4) == 0 ? "l" : "L");
      tail += Below(rnd, 3) == 0 ? Pick(rnd, kWidths) : std::to_string(1 + Below(rnd, 12));
      if (number && Below(rnd, 2) == 0) tail += std::string(static_cast<std::size_t>(Below(rnd, 3)), ' ') + Pick(rnd, kFormats);
    }
    const int gap = Below(rnd, 10);
    if (i + 1 < specs || Below(rnd, 2) == 0) tail += gap == 0 ? "" : gap < 8 ? " " : "   ";
  }
  return tail;
}

// Lines mostly longer than the tail (the plan's lines), some shorter, with
// numbers, signs, blanks, type marks and odd line ends; `lines` of them, or
// a few.  `chars` are the characters the lines are made of.
const std::string kTextChars = "          0123456789012345.-+%&EeDabcXYZ$,\t";
std::string RandomText(std::mt19937& rnd, std::size_t tailLength, int lines = -1,
                       const std::string& chars = kTextChars) {
  std::string text;
  if (lines < 0) lines = Below(rnd, 14);
  for (int i = 0; i < lines; ++i) {
    const int shape = Below(rnd, 10);
    std::size_t length = shape < 7 ? tailLength + 1 + static_cast<std::size_t>(Below(rnd, 40))
                                   : static_cast<std::size_t>(Below(rnd, static_cast<int>(tailLength) + 2));
    if (shape == 9) length = 0;
    for (std::size_t k = 0; k < length; ++k) text += chars[static_cast<std::size_t>(Below(rnd, static_cast<int>(chars.size())))];
    const int end = Below(rnd, 30);
    text += end == 0 ? "\r" : end == 1 ? "\n" : end == 2 ? std::string("\0", 1) : "\r\n";
  }
  if (Below(rnd, 20) == 0) text += "\x1a trailing";
  return text;
}

Conversion RandomSetup(std::mt19937& rnd) {
  Conversion s;
  s.tail = RandomTail(rnd);
  s.text = RandomText(rnd, s.tail.size());
  s.onScreen = Below(rnd, 2) == 0;
  switch (Below(rnd, 8)) {
    case 0: s.sizeLimit = 1 + static_cast<std::size_t>(Below(rnd, 600)); break;
    case 1:
      s.writeErrorAt = static_cast<std::size_t>(Below(rnd, 600));
      s.writeError = Below(rnd, 2) == 0 ? 57 : 70;
      s.oldSheet = true;  // an error is injected into an existing file
      break;
    case 2: s.readError = 57; break;
    case 3:
      s.oldSheet = true;
      s.oldContents = std::string(static_cast<std::size_t>(Below(rnd, 900)), 'x');
      s.reservable = Below(rnd, 2) == 0;
      break;
    default: break;
  }
  return s;
}

bool Same(const Result& walk, const Result& plan) {
  return walk.outcome.exitStatus == plan.outcome.exitStatus && walk.outcome.firstError == plan.outcome.firstError &&
         walk.outcome.fatalReport == plan.outcome.fatalReport &&
         walk.outcome.standardError == plan.outcome.standardError && walk.sheetExists == plan.sheetExists &&
         walk.sheet == plan.sheet && walk.screen == plan.screen && walk.stream == plan.stream;
}

TEST(LinePlan, GivesWhatTheWalkGivesOnRandomConversions) {
  std::mt19937 rnd(1789);
  int planned = 0;
  int compared = 0;
  int mismatches = 0;
  for (int i = 0; i < 12000; ++i) {
    const Conversion setup = RandomSetup(rnd);
    const Result walk = Convert(setup, false);
    const Result plan = Convert(setup, true);
    EXPECT_EQ(walk.plannedLines, 0);
    ++compared;
    if (plan.plannedLines > 0) ++planned;
    if (!Same(walk, plan) && ++mismatches <= 5) {
      ADD_FAILURE() << "tail [" << setup.tail << "] text of " << setup.text.size() << " bytes, first error "
                    << walk.outcome.firstError << " / " << plan.outcome.firstError << ", sheet "
                    << walk.sheet.size() << " / " << plan.sheet.size() << " bytes, standard error ["
                    << walk.outcome.standardError << "] / [" << plan.outcome.standardError << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The comparison says something only where the plan was taken.
  EXPECT_GT(planned, compared / 4) << planned << " of " << compared << " conversions took the plan";
}

// Texts of several of the reader's blocks: the plan takes its lines where
// they lie in the reader's buffer, the walk a copy of each, and some lines
// straddle the end of a block.
TEST(LinePlan, GivesWhatTheWalkGivesOnTextsOfSeveralBlocks) {
  std::mt19937 rnd(2412);
  int planned = 0;
  for (int i = 0; i < 40; ++i) {
    Conversion setup = RandomSetup(rnd);
    const auto lines = static_cast<int>(200000 / (setup.tail.size() + 20));
    // Digits only, so that most conversions run to the end of the text.
    setup.text = RandomText(rnd, setup.tail.size(), lines + Below(rnd, lines), "0123456789");
    SCOPED_TRACE("tail [" + setup.tail + "], text of " + std::to_string(setup.text.size()) + " bytes");
    ASSERT_GT(setup.text.size(), std::size_t{64 * 1024});
    const Result walk = Convert(setup, false);
    const Result plan = Convert(setup, true);
    EXPECT_TRUE(Same(walk, plan)) << "first error " << walk.outcome.firstError << " / " << plan.outcome.firstError
                                  << ", sheet " << walk.sheet.size() << " / " << plan.sheet.size() << " bytes";
    if (plan.plannedLines > 1000) ++planned;
  }
  EXPECT_GT(planned, 10) << "conversions that took the plan for many lines";
}

TEST(LinePlan, TakenForEveryLineAfterTheFirstThatFits) {
  // Lines longer than the tail take the plan after the first of them; a
  // shorter one is walked, and so is every line of a run without the plan.
  const std::string line = "Widgets      12 1500.25   ";
  const std::string text = line + "\r\n" + line + "\r\nshort\r\n" + line + "\r\n" + line + "\r\n";
  Conversion setup;
  setup.tail = "T.TXT L10 N5 N8 \"F2\"";
  setup.text = text;
  EXPECT_EQ(Convert(setup, true).plannedLines, 3);
  EXPECT_EQ(Convert(setup, false).plannedLines, 0);
}

}  // namespace
}  // namespace celljet::driver
