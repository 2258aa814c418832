#include "input/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_catalogue.h"
#include "platform/memory_file_system.h"
#include "tests/support/expect_raises.h"

namespace celljet::input {
namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 512, 64 * 1024};

// Every line of `contents`, asking the end-of-input test twice before each
// read (it must consume nothing).  The lines are taken in turn as the view
// the reader hands out and into a text.
Lines ReadAll(const std::string& contents, std::size_t blockSize) {
  platform::MemoryFileSystem fs;
  fs.AddFile("in.txt", contents);
  auto opened = fs.OpenForReading("in.txt");
  LineReader reader(*opened.file, blockSize);
  Lines lines;
  while (!reader.AtEnd()) {
    EXPECT_FALSE(reader.AtEnd());
    if (lines.size() % 2 == 0) {
      lines.emplace_back(reader.ReadLine());
      continue;
    }
    std::string line = "old";
    reader.ReadLine(line);
    lines.push_back(line);
  }
  EXPECT_TRUE(reader.AtEnd());
  std::string line = "kept";
  EXPECT_RAISES(reader.ReadLine(line), err::kInputPastEnd, sites::kPastEnd);
  EXPECT_EQ(line, "kept");
  return lines;
}

struct Case {
  const char* name;
  std::string input;
  Lines lines;
};

const std::string kCr = "\r", kLf = "\n", kZ = "\x1a", kNul = std::string(1, '\0');

const Case kCases[] = {
    {"empty file", "", {}},
    {"starts with ^Z", kZ + "abc\r\n", {}},
    {"no line end", "abc", {"abc"}},
    {"CR LF", "abc\r\n", {"abc"}},
    {"CR LF CR LF", "abc\r\n\r\n", {"abc", ""}},
    {"CR LF LF", "abc\r\n\n", {"abc", "\n"}},
    {"LF alone does not end a line", "a\nb\n", {"a\nb\n"}},
    {"CR right after LF is kept", "a\n\rb\r\n", {"a\n\rb"}},
    {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
    {"CR keeps the next byte", "a\rb\r", {"a", "b"}},
    {"NUL dropped", "a" + kNul + "b\r\n", {"ab"}},
    {"^Z ends the input", "abc\r\n" + kZ + "def\r\n", {"abc"}},
    {"^Z inside a line", "ab" + kZ + "cd", {"ab"}},
    {"empty line at once", "\r", {""}},
    {"only a NUL", kNul, {""}},
    {"LF run then CR kept", "a\n\n\rb\r", {"a\n\n\rb"}},
    {"NUL after LF run dropped", "a\n" + kNul + "b\r", {"a\nb"}},
    {"NUL after CR starts the next line", "a\r" + kNul + "b", {"a", "b"}},
    {"LF at the very end", "a\n", {"a\n"}},
    {"^Z after LF", "a\n" + kZ + "b", {"a\n"}},
    {"^Z after CR", "a\r" + kZ + "\nb", {"a"}},
    {"^Z right after the LF run", "a\n\n" + kZ, {"a\n\n"}},
    {"byte after the LF run is kept whatever it is", "a\nb\r", {"a\nb"}},
    {"several lines", "one\r\ntwo\r\n\r\nfour", {"one", "two", "", "four"}},
    {"tabs and high bytes", "a\tb\xff\x80\x1b\x1c\r\n", {"a\tb\xff\x80\x1b\x1c"}},
};

TEST(LineReaderTest, LinesForEveryBlockSize) {
  for (const Case& c : kCases) {
    for (const std::size_t block : kBlockSizes) {
      SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
      EXPECT_EQ(ReadAll(c.input, block), c.lines);
    }
  }
}

TEST(LineReaderTest, LongestLineAndOneMore) {
  const std::string longest(LineReader::kMaxLine, 'x');
  // Plain bytes, and a line whose characters are mostly LF (kept one by one).
  const std::string lfLongest = "a" + std::string(LineReader::kMaxLine - 2, '\n') + "b";
  for (const std::size_t block : kBlockSizes) {
    SCOPED_TRACE("block " + std::to_string(block));
    EXPECT_EQ(ReadAll(longest + "\r\nz", block), (Lines{longest, "z"}));
    EXPECT_EQ(ReadAll(longest, block), Lines{longest});
    EXPECT_EQ(ReadAll(lfLongest + "\r", block), Lines{lfLongest});
    for (const std::string& tooLong : {longest + "y\r\n", lfLongest + "\n\r", longest + "y", longest + "\n"}) {
      platform::MemoryFileSystem fs;
      fs.AddFile("in.txt", tooLong);
      auto opened = fs.OpenForReading("in.txt");
      LineReader reader(*opened.file, block);
      std::string line = "kept";
      EXPECT_RAISES(reader.ReadLine(line), err::kIllegalFunctionCall, sites::kTooLong);
      EXPECT_EQ(line, "kept");
    }
  }
}

TEST(LineReaderTest, NulBytesDoNotCountTowardsTheLimit) {
  std::string input;
  for (std::size_t i = 0; i < LineReader::kMaxLine; ++i) input += std::string("x") + '\0';
  EXPECT_EQ(ReadAll(input + "\r", 7), Lines{std::string(LineReader::kMaxLine, 'x')});
}

// A file that never ends: `byte` for every read, as /dev/zero gives NULs.
class EndlessFile : public platform::File {
 public:
  explicit EndlessFile(std::byte byte) : byte_(byte) {}
  platform::IoResult Read(std::span<std::byte> into) override {
    std::fill(into.begin(), into.end(), byte_);
    return {into.size(), 0};
  }
  platform::IoResult Write(std::span<const std::byte>) override { return {0, 75}; }
  platform::IoResult ReadAt(uint64_t, std::span<std::byte> into) override { return Read(into); }
  platform::IoResult WriteAt(uint64_t, std::span<const std::byte>) override { return {0, 75}; }
  int16_t Truncate(uint64_t) override { return 75; }
  bool Reserve(uint64_t, uint64_t) override { return false; }
  int16_t Sync() override { return 0; }
  platform::SizeResult Size() override { return {0, 75}; }
  platform::Status Lock(platform::LockMode) override { return {}; }
  platform::FileId Id() const override { return {}; }
  int16_t Close() override { return 0; }

 private:
  std::byte byte_;
};

// An endless line ends with error 5: one of plain bytes at its longest, one
// of NULs (which the line never takes) once it has dropped kMaxDroppedNuls.
TEST(LineReaderTest, AnEndlessLineEndsWithAnError) {
  for (const std::byte byte : {std::byte{0}, std::byte{'x'}, std::byte{'\n'}}) {
    for (const std::size_t block : {std::size_t{512}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(byte)) + ", block " + std::to_string(block));
      EndlessFile endless(byte);
      LineReader reader(endless, block);
      ASSERT_FALSE(reader.AtEnd());
      EXPECT_RAISES(reader.ReadLine(), err::kIllegalFunctionCall, sites::kTooLong);
    }
  }
  // The limit itself is no error, in a run of NULs and after an LF.
  const std::string nuls(LineReader::kMaxDroppedNuls, '\0');
  EXPECT_EQ(ReadAll("a" + nuls + "b\r", 64 * 1024), Lines{"ab"});
  EXPECT_EQ(ReadAll("a\n" + nuls + "b\r", 64 * 1024), Lines{"a\nb"});
  for (const std::string& tooMany : {"a" + nuls + kNul + "b\r", "a\n" + nuls + kNul + "b\r"}) {
    platform::MemoryFileSystem fs;
    fs.AddFile("in.txt", tooMany);
    auto opened = fs.OpenForReading("in.txt");
    LineReader reader(*opened.file, 4096);
    EXPECT_RAISES(reader.ReadLine(), err::kIllegalFunctionCall, sites::kTooLong);
  }
}

// A refused read raises its number at the place of the read and consumes
// nothing; the next call reads again.
TEST(LineReaderTest, RefusedReadRaisesItsNumber) {
  struct ReadCase {
    int16_t error;
    bool inTest;  // refused in the end-of-input test, or while reading a line
  };
  for (const ReadCase rc : {ReadCase{57, true}, ReadCase{70, false}, ReadCase{75, false}}) {
    SCOPED_TRACE(rc.error);
    platform::MemoryFileSystem fs;
    fs.AddFile("in.txt", "abcdef\r\nxy\r\n");
    auto opened = fs.OpenForReading("in.txt");
    LineReader reader(*opened.file, 4);
    std::string line;
    if (!rc.inTest) {
      ASSERT_FALSE(reader.AtEnd());  // reads "abcd"
    }
    fs.InjectReadError("in.txt", rc.error);
    if (rc.inTest) {
      EXPECT_RAISES(static_cast<void>(reader.AtEnd()), rc.error, sites::kTestRead);
    } else {
      EXPECT_RAISES(reader.ReadLine(line), rc.error, sites::kLineRead);
    }
    EXPECT_FALSE(reader.AtEnd());
    reader.ReadLine(line);
    // Bytes taken before a refusal in the middle of a line are gone.
    EXPECT_EQ(line, rc.inTest ? "abcdef" : "ef");
    reader.ReadLine(line);
    EXPECT_EQ(line, "xy");
    EXPECT_TRUE(reader.AtEnd());
  }
}

// Reads one byte at a time, step by step as the program's line rules are
// stated; the reader's fast paths must give the same lines.
Lines ReferenceLines(const std::string& in) {
  std::size_t i = 0;
  bool more = true;
  const auto take = [&]() -> int {
    if (!more || i == in.size() || in[i] == '\x1a') {
      more = false;
      return -1;
    }
    return static_cast<unsigned char>(in[i++]);
  };
  Lines lines;
  for (;;) {
    int c = take();
    if (c < 0) return lines;
    std::string line;
    for (;;) {
      if (c == 0x0D) {
        const int n = take();
        if (n >= 0 && n != 0x0A) --i;
        break;
      }
      if (c == 0x0A) {
        line += '\n';
        int n;
        while ((n = take()) == 0x0A) line += '\n';
        if (n < 0) break;
        if (n != 0) line += static_cast<char>(n);
      } else if (c != 0) {
        line += static_cast<char>(c);
      }
      c = take();
      if (c < 0) break;
    }
    lines.push_back(line);
  }
}

TEST(LineReaderTest, RandomInputsMatchByteByByteReading) {
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\0', '\x1b', '\t'};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const std::size_t length = random() % 2000;
    for (std::size_t k = 0; k < length; ++k) {
      const unsigned pick = random() % 64;
      input += pick < 40 ? static_cast<char>('a' + pick % 26) : alphabet[pick % sizeof alphabet];
    }
    if (round % 5 == 0 && !input.empty()) input[random() % input.size()] = '\x1a';
    const Lines expected = ReferenceLines(input);
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{512}, std::size_t{65536}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(block));
      ASSERT_EQ(ReadAll(input, block), expected);
    }
  }
}

// The same without NUL and 1Ah bytes, the blocks the reader takes lines from
// by searching for CR and LF: lone CRs and LFs, CR LF pairs split between
// blocks, lines longer than a block.
TEST(LineReaderTest, RandomInputsWithoutNulOrEndMarkMatchByteByByteReading) {
  std::mt19937 random(54321);
  const char alphabet[] = {'a', ' ', '\r', '\n', '\r', '\n', '\x1b', '\t'};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const std::size_t length = random() % 3000;
    const unsigned letters = 8 + static_cast<unsigned>(round % 5) * 12;  // how seldom line ends come
    for (std::size_t k = 0; k < length; ++k) {
      const unsigned pick = random() % (letters + 8);
      input += pick < letters ? static_cast<char>('a' + pick % 26) : alphabet[pick - letters];
    }
    const Lines expected = ReferenceLines(input);
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65536}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(block));
      ASSERT_EQ(ReadAll(input, block), expected);
    }
  }
}

}  // namespace
}  // namespace celljet::input
