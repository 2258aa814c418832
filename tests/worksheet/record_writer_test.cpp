#include "worksheet/record_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "platform/worksheet_file.h"
#include "writer_test_support.h"

namespace celljet::worksheet {
namespace {

using testing::Bytes;

const std::string kBofBytes = Bytes({0x00, 0x00, 0x02, 0x00, 0x06, 0x04});
const std::string kEofBytes = Bytes({0x01, 0x00, 0x00, 0x00});

// A writer on "T.WK1" of an in-memory file system, written in place so that
// every flush shows in the file.
class WriterTest : public ::testing::Test {
 protected:
  void Open() {
    fs_.SetWrittenInPlace(true);
    auto opened = platform::WorksheetFile::Open(fs_, "T.WK1");
    ASSERT_EQ(opened.error, 0);
    writer_ = std::make_unique<RecordWriter>(std::move(opened.file), opened.readOnly, widths_);
  }
  void SetUp() override { Open(); }
  // What the file holds after a flush.
  std::string Flushed() {
    writer_->Flush();
    return File();
  }
  std::string File() const { return fs_.Contents("T.WK1").value_or("<none>"); }

  platform::MemoryFileSystem fs_;
  WidthWritten widths_{};
  std::unique_ptr<RecordWriter> writer_;
};

TEST_F(WriterTest, EmptyWorksheetIsTenBytes) {
  writer_->WriteBof();
  writer_->WriteEof();
  writer_->Close();
  EXPECT_FALSE(writer_->IsOpen());
  EXPECT_EQ(File(), kBofBytes + kEofBytes);
}

TEST_F(WriterTest, NothingReachesTheFileBeforeAFlush) {
  writer_->WriteBof();
  EXPECT_EQ(File(), "");
  EXPECT_EQ(Flushed(), kBofBytes);
}

TEST_F(WriterTest, LabelThenItsColumnWidth) {
  std::string text = "ABC";
  writer_->WriteLabelCell(0, 0, 10, text);
  EXPECT_EQ(Flushed(), Bytes({0x0F, 0x00, 0x0A, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x27, 0x41, 0x42, 0x43,
                              0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(widths_[0], 1);
}

TEST_F(WriterTest, NumberInAColumnThatHasItsWidth) {
  widths_[1] = 1;
  writer_->WriteNumberCell(2, 1, 10, "C2", 12.5, "12.5");
  EXPECT_EQ(Flushed(), Bytes({0x0E, 0x00, 0x0D, 0x00, 0x22, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x29, 0x40}));
}

TEST_F(WriterTest, RowAndColumnAreSixteenBitLowByteFirst) {
  writer_->WriteNumberCell(-2, 255, 1, "F0", -0.0, "-0");
  EXPECT_EQ(Flushed(), Bytes({0x0E, 0x00, 0x0D, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0,
                              0x80, 0x08, 0x00, 0x03, 0x00, 0xFF, 0x00, 0x01}));
}

TEST_F(WriterTest, LabelTextIsCutTo240InTheCallersString) {
  struct Case {
    std::size_t length;
    std::size_t written;
  };
  int16_t row = 0;
  for (const Case c : {Case{300, 240}, Case{241, 240}, Case{240, 240}, Case{1, 1}}) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'q');
    text[0] = '\0';  // written as it is, no byte is special
    const std::size_t before = Flushed().size();
    writer_->WriteLabelCell(row, 3, 5, text);
    const std::string record = Flushed().substr(before);
    EXPECT_EQ(text.size(), c.written);
    const std::size_t colw = row == 0 ? 7 : 0;
    ASSERT_EQ(record.size(), 11 + c.written + colw);
    EXPECT_EQ(static_cast<unsigned char>(record[2]) | static_cast<unsigned char>(record[3]) << 8,
              static_cast<int>(c.written + 7));
    EXPECT_EQ(record.substr(10, c.written), text);
    EXPECT_EQ(record[10 + c.written], '\0');
    ++row;
  }
}

TEST_F(WriterTest, ColumnWidthLimits) {
  std::string text = "A";
  writer_->WriteLabelCell(0, 0, 255, text);
  EXPECT_EQ(Flushed().substr(12), Bytes({0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF}));
  for (const int16_t width : {int16_t{256}, int16_t{-1}, int16_t{32767}}) {
    SCOPED_TRACE(width);
    const std::string before = Flushed();
    EXPECT_RAISES(writer_->WriteLabelCell(0, 1, width, text), err::kIllegalFunctionCall, sites::kColwCheck);
    // The label record is complete, no byte of the width record follows.
    EXPECT_EQ(Flushed().size(), before.size() + 12);
    EXPECT_EQ(widths_[1], 0);
  }
  writer_->WriteColumnWidth(1, 0);
  EXPECT_EQ(Flushed().substr(Flushed().size() - 7), Bytes({0x08, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00}));
  // A column that has its record ignores the width, valid or not.
  const std::size_t size = Flushed().size();
  writer_->WriteColumnWidth(1, 256);
  EXPECT_EQ(Flushed().size(), size);
}

TEST_F(WriterTest, ColumnsOutsideTheWorksheetRaise5) {
  for (const int16_t column : {int16_t{-1}, int16_t{256}}) {
    EXPECT_RAISES(writer_->WriteColumnWidth(column, 5), err::kIllegalFunctionCall, sites::kColwCheck);
  }
  EXPECT_EQ(Flushed(), "");
}

TEST_F(WriterTest, SecondCellOfAColumnHasNoWidthRecord) {
  std::string a = "A", b = "BB";
  writer_->WriteLabelCell(0, 4, 10, a);
  const std::size_t first = Flushed().size();
  EXPECT_EQ(first, 12u + 7u);
  writer_->WriteLabelCell(1, 4, 20, b);
  writer_->WriteNumberCell(2, 4, 30, "G1", 1.0, "1");
  EXPECT_EQ(Flushed().size(), first + 13 + 17);
}

// The writes the driver makes in line, against the general writes of the
// same cells on a second file: where a quick write takes its cell, the bytes
// are the general write's; where it does not (a label longer than 240, a
// column without its width record, a full buffer, a closed file), nothing
// is written and the general write follows.
TEST(WriterQuickTest, QuickWritesAreTheGeneralOnes) {
  platform::MemoryFileSystem fs;
  WidthWritten quickWidths{};
  WidthWritten generalWidths{};
  RecordWriter quick(platform::WorksheetFile::Open(fs, "Q.WK1").file, false, quickWidths);
  RecordWriter general(platform::WorksheetFile::Open(fs, "G.WK1").file, false, generalWidths);
  int taken = 0;
  int refused = 0;
  int noRoom = 0;  // refused although text and column would do
  const auto count = [&](bool wrote, bool takeable) {
    EXPECT_FALSE(wrote && !takeable);
    ++(wrote ? taken : refused);
    if (!wrote && takeable) ++noRoom;
  };
  const auto label = [&](int16_t row, int16_t column, const std::string& text) {
    const bool takeable = text.size() <= 240 && quickWidths[static_cast<std::size_t>(column)] != 0;
    std::string_view view = text;
    const bool wrote = quick.WriteLabelCellQuickly(row, column, view);
    if (!wrote) quick.WriteLabelCell(row, column, 9, view);
    std::string_view same = text;
    general.WriteLabelCell(row, column, 9, same);
    count(wrote, takeable);
  };
  const auto number = [&](int16_t row, int16_t column, uint8_t format, double value) {
    const bool takeable = quickWidths[static_cast<std::size_t>(column)] != 0;
    const bool wrote = quick.WriteNumberCellQuickly(row, column, format, value);
    if (!wrote) quick.WriteNumberCell(row, column, 10, format, value, "1");
    general.WriteNumberCell(row, column, 10, format, value, "1");
    count(wrote, takeable);
  };
  // Past 64 KiB of records without a flush: the buffer fills and grows.
  const int16_t rows[] = {0, 1, 255, 256, 300, 32767, -1, -32768};
  for (int pass = 0; pass < 60; ++pass) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
    lengths.insert(lengths.end(), {100, 200, 239, 240, 241, 300});
    for (const std::size_t length : lengths) {
      std::string text(length, static_cast<char>('a' + length % 26));
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 7 + length + static_cast<std::size_t>(pass));
      label(rows[length % 8], static_cast<int16_t>((length + static_cast<std::size_t>(pass)) % 40), text);
    }
    for (int k = 0; k < 16; ++k) {
      number(rows[k % 8], static_cast<int16_t>((pass * 3 + k) % 50 + 200), static_cast<uint8_t>(k * 17),
             (k - 8) * 1234.56 + pass);
    }
  }
  quick.Flush();
  general.Flush();
  EXPECT_GT(taken, 4000);
  EXPECT_GT(refused, 100);
  EXPECT_GT(noRoom, 0);
  EXPECT_EQ(fs.Contents("Q.WK1"), fs.Contents("G.WK1"));
  EXPECT_EQ(quickWidths, generalWidths);

  // A writer without a file: refused, and the general write raises 52.
  RecordWriter closed(nullptr, false, quickWidths);
  EXPECT_FALSE(closed.WriteLabelCellQuickly(0, 0, "A"));
  EXPECT_FALSE(closed.WriteNumberCellQuickly(0, 0, 34, 1.0));
  std::string_view text = "A";
  EXPECT_RAISES(closed.WriteLabelCell(0, 0, 5, text), err::kBadFileNameOrNumber, sites::kLabelType);
}

TEST(FormatByteTest, Table) {
  struct Case {
    const char* format;
    int byte;  // -1: raises 13
  };
  const Case cases[] = {
      {"C2", 34}, {"F0", 0},   {"P1", 49},  {"F", 0},   {"C12", 34}, {"CX", 32},   {"F%", -1},
      {"C%", -1}, {"P%", -1},  {"%", 127},  {"G%", 127}, {"G1", 127}, {"", 127},   {"F9", 9},
      {"C9", 41}, {"P9", 57},  {"P", 48},   {"C", 32},  {"f2", 127}, {"F-", 0},   {"P&", 48},
      {"F 5", 5}, {"C2 ", 32}, {"X9", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    if (c.byte < 0) {
      EXPECT_RAISES(FormatByte(c.format), err::kTypeMismatch, sites::kFormatDigit);
    } else {
      EXPECT_EQ(FormatByte(c.format), c.byte);
    }
  }
}

TEST_F(WriterTest, EmptyNumberTextWritesNothingButTheFormatIsCheckedFirst) {
  writer_->WriteNumberCell(0, 2, 8, "F2", 3.0, "");
  EXPECT_EQ(Flushed(), "");
  EXPECT_EQ(widths_[2], 0);
  EXPECT_RAISES(writer_->WriteNumberCell(0, 2, 8, "F%", 3.0, ""), err::kTypeMismatch, sites::kFormatDigit);
  writer_->WriteNumberCell(1, 2, 8, "F2", 3.0, "3");
  const std::string file = Flushed();
  ASSERT_EQ(file.size(), 17u + 7u);
  EXPECT_EQ(file[4], 2);
  EXPECT_EQ(file.substr(17), Bytes({0x08, 0x00, 0x03, 0x00, 0x02, 0x00, 0x08}));
}

TEST_F(WriterTest, CloseCutsAStaleTail) {
  writer_.reset();
  fs_.AddFile("T.WK1", std::string(100, 'x'));
  Open();
  writer_->WriteBof();
  writer_->Flush();
  EXPECT_EQ(File(), kBofBytes + std::string(94, 'x'));
  writer_->WriteEof();
  writer_->Close();
  EXPECT_EQ(File(), kBofBytes + kEofBytes);
}

// Written as a replacement, the worksheet takes its name only when Close
// finishes it; every other end leaves the name as it was.
TEST(WriterReplacementTest, OnlyAFinishedWorksheetTakesTheName) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file of that name
    bool finished;
  };
  const Case cases[] = {
      {"finished over an old file", std::string(100, 'x'), true},
      {"finished, no file before", std::nullopt, true},
      {"abandoned over an old file", std::string(100, 'x'), false},
      {"abandoned, no file before", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryFileSystem fs;
    if (c.before) fs.AddFile("T.WK1", *c.before);
    auto opened = platform::WorksheetFile::Open(fs, "T.WK1");
    ASSERT_EQ(opened.error, 0);
    WidthWritten widths{};
    RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
    writer.WriteBof();
    writer.Flush();
    EXPECT_EQ(fs.Contents("T.WK1"), c.before);
    writer.WriteEof();
    if (c.finished) {
      writer.Close();
      EXPECT_EQ(fs.Contents("T.WK1"), kBofBytes + kEofBytes);
    } else {
      writer.Abandon();
      EXPECT_EQ(fs.Contents("T.WK1"), c.before);
    }
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(fs.List("").size(), c.before || c.finished ? 1u : 0u);  // no file left beside it
  }
}

TEST_F(WriterTest, NotOpenRaises52AtOnce) {
  RecordWriter closed(nullptr, false, widths_);
  std::string text = "A";
  EXPECT_RAISES(closed.WriteBof(), err::kBadFileNameOrNumber, sites::kBofWord1);
  EXPECT_RAISES(closed.WriteLabelCell(0, 0, 1, text), err::kBadFileNameOrNumber, sites::kLabelType);
  EXPECT_RAISES(closed.WriteNumberCell(0, 0, 1, "", 1, "1"), err::kBadFileNameOrNumber, sites::kNumberType);
  EXPECT_RAISES(closed.WriteColumnWidth(0, 1), err::kBadFileNameOrNumber, sites::kColwType);
  // The argument checks come before the first write.
  EXPECT_RAISES(closed.WriteColumnWidth(0, 300), err::kIllegalFunctionCall, sites::kColwCheck);
  EXPECT_RAISES(closed.WriteNumberCell(0, 0, 1, "P%", 1, "1"), err::kTypeMismatch, sites::kFormatDigit);
  closed.WriteNumberCell(0, 0, 1, "", 1, "");
  closed.Flush();
  closed.Close();
  EXPECT_EQ(widths_[0], 0);
}

// One worksheet's field writes in order, with the site of each.
struct FieldLayout {
  std::size_t size;
  ErrorSite site;
};
const FieldLayout kSampleFields[] = {
    {2, sites::kBofWord1},     {2, sites::kBofWord2},     {2, sites::kBofWord3},    // BOF
    {2, sites::kLabelType},    {2, sites::kLabelLength},  {1, sites::kLabelFormat},  // LABEL "XY"
    {2, sites::kLabelColumn},  {2, sites::kLabelRow},     {1, sites::kLabelPrefix},
    {2, sites::kLabelText},    {1, sites::kLabelEnd},
    {2, sites::kColwType},     {2, sites::kColwLength},   {2, sites::kColwColumn},  // COLW1
    {1, sites::kColwWidth},
    {2, sites::kNumberType},   {2, sites::kNumberLength}, {1, sites::kNumberFormat},  // NUMBER
    {2, sites::kNumberColumn}, {2, sites::kNumberRow},    {8, sites::kNumberValue},
    {2, sites::kEofWord1},     {2, sites::kEofWord2},                               // EOF
};

void WriteSample(RecordWriter& writer) {
  std::string text = "XY";
  writer.WriteBof();
  writer.WriteLabelCell(0, 0, 6, text);
  writer.WriteNumberCell(0, 0, 6, "C2", 1.5, "1.5");  // column 0 has its width: no COLW1
  writer.WriteEof();
}

ErrorSite SiteOfByte(std::size_t offset) {
  std::size_t end = 0;
  for (const FieldLayout& f : kSampleFields) {
    end += f.size;
    if (offset < end) return f.site;
  }
  return {};
}

std::string SampleBytes() {
  platform::MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  auto opened = platform::WorksheetFile::Open(fs, "S.WK1");
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), false, widths);
  WriteSample(writer);
  writer.Close();
  return *fs.Contents("S.WK1");
}

// A file that takes only `limit` bytes: the flush leaves exactly those in the
// file, closes it and raises 61 at the field write the limit falls in; every
// write after that raises 52.
TEST(WriterFlushTest, SizeLimitAnywhereInTheRecords) {
  const std::string all = SampleBytes();
  std::size_t total = 0;
  for (const FieldLayout& f : kSampleFields) total += f.size;
  ASSERT_EQ(all.size(), total);
  for (std::size_t limit = 0; limit <= total; ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    platform::MemoryFileSystem fs;
    fs.SetWrittenInPlace(true);
    fs.SetSizeLimit("S.WK1", limit);
    auto opened = platform::WorksheetFile::Open(fs, "S.WK1");
    WidthWritten widths{};
    RecordWriter writer(std::move(opened.file), false, widths);
    WriteSample(writer);
    if (limit == total) {
      writer.Close();
      EXPECT_EQ(fs.Contents("S.WK1"), all);
      continue;
    }
    EXPECT_RAISES(writer.Flush(), err::kDiskFull, SiteOfByte(limit));
    EXPECT_EQ(fs.Contents("S.WK1"), all.substr(0, limit));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_RAISES(writer.WriteEof(), err::kBadFileNameOrNumber, sites::kEofWord1);
    writer.Flush();
    writer.Close();
    EXPECT_EQ(fs.Contents("S.WK1"), all.substr(0, limit));
  }
}

// A refused write raises its own number at the failing field; the file keeps
// what came before and stays open, the buffered rest is dropped.
TEST(WriterFlushTest, RefusalKeepsTheFileOpen) {
  const std::string all = SampleBytes();
  for (const int16_t error : {int16_t{57}, int16_t{75}, int16_t{70}}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{19}, std::size_t{35}}) {
      SCOPED_TRACE("error " + std::to_string(error) + " at " + std::to_string(at));
      platform::MemoryFileSystem fs;
      fs.SetWrittenInPlace(true);
    fs.SetWrittenInPlace(true);
      fs.AddFile("S.WK1", "");
      fs.InjectWriteError("S.WK1", at, error);
      auto opened = platform::WorksheetFile::Open(fs, "S.WK1");
      WidthWritten widths{};
      RecordWriter writer(std::move(opened.file), false, widths);
      WriteSample(writer);
      EXPECT_RAISES(writer.Flush(), error, SiteOfByte(at));
      EXPECT_EQ(fs.Contents("S.WK1"), all.substr(0, at));
      EXPECT_TRUE(writer.IsOpen());
      writer.WriteEof();
      writer.Close();
      EXPECT_EQ(fs.Contents("S.WK1"), all.substr(0, at) + kEofBytes);
    }
  }
}

// A refusal in the EOF record at close: Close raises it and still closes.
TEST(WriterFlushTest, CloseRaisesTheFlushFailureAndCloses) {
  platform::MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  fs.AddFile("S.WK1", std::string(50, 'x'));
  fs.InjectWriteError("S.WK1", 7, 57);
  auto opened = platform::WorksheetFile::Open(fs, "S.WK1");
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), false, widths);
  writer.WriteBof();
  writer.Flush();
  writer.WriteEof();
  EXPECT_RAISES(writer.Close(), err::kDeviceIoError, sites::kEofWord1);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(fs.Contents("S.WK1"), kBofBytes + Bytes({0x01}));
  writer.Close();
}

TEST(WriterFlushTest, ReadOnlyWorksheetRefusesTheFirstWrite) {
  for (const int16_t refusal : {err::kPathFileAccess, err::kPermissionDenied}) {
    SCOPED_TRACE(refusal);
    platform::MemoryFileSystem fs;
    fs.SetWrittenInPlace(true);
    fs.AddFile("R.WK1", "old contents");
    fs.SetReadOnly("R.WK1", refusal);
    auto opened = platform::WorksheetFile::Open(fs, "R.WK1");
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.readOnly);
    WidthWritten widths{};
    RecordWriter writer(std::move(opened.file), opened.readOnly, widths);
    writer.WriteBof();
    EXPECT_RAISES(writer.Flush(), refusal, sites::kBofWord1);
    EXPECT_TRUE(writer.IsOpen());
    writer.WriteEof();
    EXPECT_RAISES(writer.Close(), refusal, sites::kEofWord1);
    EXPECT_EQ(fs.Contents("R.WK1"), "old contents");
  }
}

TEST(WriterFlushTest, DestructorWritesWhatWasNotFlushed) {
  platform::MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  fs.AddFile("D.WK1", std::string(20, 'x'));
  {
    auto opened = platform::WorksheetFile::Open(fs, "D.WK1");
    WidthWritten widths{};
    RecordWriter writer(std::move(opened.file), false, widths);
    writer.WriteBof();
  }
  EXPECT_EQ(fs.Contents("D.WK1"), kBofBytes);
}

}  // namespace
// Checkpoint, once per line as the driver calls it, against Flush at the same
// points.

// Row `row` of a sheet of three labels and a number.
void WriteLine(RecordWriter& writer, int16_t row) {
  std::string name = "Name" + std::to_string(row) + std::string(20, ' ');
  std::string city = "City" + std::to_string(row % 97);
  std::string dept = "Dept" + std::to_string(row % 7);
  writer.WriteLabelCell(row, 0, 25, name);
  writer.WriteLabelCell(row, 1, 17, city);
  writer.WriteLabelCell(row, 2, 20, dept);
  writer.WriteNumberCell(row, 3, 10, "C2", row * 1.25, "1");
}

// What a run of `lines` lines did: the first failure, where, and the file
// then; the file at the end.
struct LineRun {
  std::optional<RunError> failure;
  int failedLine = -1;
  std::string atFailure;
  std::string atEnd;
  std::size_t writes = 0;
  std::size_t reservations = 0;
};

LineRun RunLines(int lines, bool checkpoints, const std::function<void(platform::MemoryFileSystem&)>& setUp) {
  platform::MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  fs.AddFile("L.WK1", "");
  setUp(fs);
  auto opened = platform::WorksheetFile::Open(fs, "L.WK1");
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), false, widths);
  LineRun run;
  run.failure = celljet::test_support::Raised([&] {
    writer.WriteBof();
    for (int line = 0; line < lines; ++line) {
      run.failedLine = line;
      if (checkpoints) {
        writer.Checkpoint();
      } else {
        writer.Flush();
      }
      WriteLine(writer, static_cast<int16_t>(line));
    }
    run.failedLine = lines;
    writer.WriteEof();
    writer.Close();
    run.failedLine = -1;
  });
  if (run.failure) {
    run.atFailure = fs.Contents("L.WK1").value_or("");
    // The finish after a failure; whether it raises again does not matter here.
    static_cast<void>(celljet::test_support::Raised([&] {
      writer.WriteEof();
      writer.Close();
    }));
  }
  run.atEnd = fs.Contents("L.WK1").value_or("");
  run.writes = fs.Counts("L.WK1").writes;
  run.reservations = fs.Counts("L.WK1").reservations;
  return run;
}

// About 1.2 MiB of records: several steps of reserved room.
constexpr int kLines = 20000;

TEST(WriterCheckpointTest, HoldsReservedBytesAndEndsWithTheSameFile) {
  const LineRun perLine = RunLines(kLines, false, [](platform::MemoryFileSystem&) {});
  const LineRun lazy = RunLines(kLines, true, [](platform::MemoryFileSystem&) {});
  ASSERT_FALSE(perLine.failure.has_value());
  ASSERT_FALSE(lazy.failure.has_value());
  ASSERT_GT(perLine.atEnd.size(), std::size_t{1} << 20);
  EXPECT_EQ(lazy.atEnd, perLine.atEnd);
  EXPECT_EQ(perLine.writes, static_cast<std::size_t>(kLines) + 1);  // BOF, then one per line and EOF
  // Blocks of about 64 KiB, and room asked for in larger steps.
  EXPECT_LE(lazy.writes, perLine.atEnd.size() / (60 * 1024) + 2);
  EXPECT_GE(lazy.writes, perLine.atEnd.size() / (70 * 1024));
  EXPECT_GE(lazy.reservations, 1u);
  EXPECT_LT(lazy.reservations, lazy.writes);
}

TEST(WriterCheckpointTest, BuffersNothingPastAFullBuffer) {
  platform::MemoryFileSystem fs;
  fs.SetWrittenInPlace(true);
  auto opened = platform::WorksheetFile::Open(fs, "B.WK1");
  WidthWritten widths{};
  RecordWriter writer(std::move(opened.file), false, widths);
  std::size_t size = 0;
  for (int16_t line = 0; line < 2000; ++line) {
    WriteLine(writer, line);
    writer.Checkpoint();
    const std::size_t now = fs.Contents("B.WK1")->size();
    if (now != size) {
      // A write hands over the whole buffer, at least 64 KiB of it.
      EXPECT_GE(now - size, std::size_t{64} * 1024);
      size = now;
    }
  }
  EXPECT_GT(size, 0u);
  writer.Close();
  EXPECT_GT(fs.Contents("B.WK1")->size(), size);
}

// Wherever a write fails, checkpoints raise the same error at the same line
// and site as a flush per line, with the same bytes in the file then and at
// the end.
TEST(WriterCheckpointTest, FailuresComeWhereAFlushPerLineMeetsThem) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t sizeLimit;  // 0: none
    std::size_t errorAt;    // 0: none
    int16_t error;
    bool reservable;
  };
  const Case cases[] = {
      {"size limit in the first line", 30, 0, 0, true},
      {"size limit inside the first step of room", 100 * 1024, 0, 0, true},
      {"size limit after some steps", 700 * 1024, 0, 0, true},
      {"size limit just past a step", kMiB + 100, 0, 0, true},
      {"size limit inside a later step", kMiB + 150 * 1024 + 7, 0, 0, true},
      {"size limit on a file without reservations", 900 * 1024, 0, 0, false},
      {"refusal before the first step", 0, 500 * 1024, 57, true},
      {"refusal in a later step", 0, kMiB + 200 * 1024 + 3, 75, true},
      {"refusal on a file without reservations", 0, 300 * 1024, 70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setUp = [&c](platform::MemoryFileSystem& fs) {
      if (c.sizeLimit != 0) fs.SetSizeLimit("L.WK1", c.sizeLimit);
      if (c.errorAt != 0) fs.InjectWriteError("L.WK1", c.errorAt, c.error);
      if (!c.reservable) fs.SetReservable("L.WK1", false);
    };
    const LineRun perLine = RunLines(kLines, false, setUp);
    const LineRun lazy = RunLines(kLines, true, setUp);
    ASSERT_TRUE(perLine.failure.has_value());
    ASSERT_TRUE(lazy.failure.has_value());
    EXPECT_EQ(lazy.failure->number, perLine.failure->number);
    EXPECT_EQ(lazy.failure->number, c.sizeLimit != 0 ? err::kDiskFull : c.error);
    EXPECT_EQ(lazy.failure->site, perLine.failure->site);
    EXPECT_EQ(lazy.failedLine, perLine.failedLine);
    EXPECT_EQ(lazy.atFailure, perLine.atFailure);
    EXPECT_EQ(lazy.atEnd, perLine.atEnd);
  }
}

}  // namespace celljet::worksheet
