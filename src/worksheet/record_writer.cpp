#include "worksheet/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "core/ascii.h"

namespace celljet::worksheet {

using wk1::kDefaultFormat;
using wk1::kMaxLabel;

uint8_t FormatByte(std::string_view format) {
  if (format.empty()) return kDefaultFormat;
  int base;
  switch (format.front()) {
    case 'F': base = wk1::kFixed; break;
    case 'C': base = wk1::kCurrency; break;
    case 'P': base = wk1::kPercent; break;
    default: return kDefaultFormat;
  }
  // The number in the last character alone: a digit is its value, "%" is a
  // type mark without a number (type mismatch), anything else counts as 0.
  const char last = format.back();
  if (last == '%') RaiseError(err::kTypeMismatch, sites::kFormatDigit);
  const int digits = IsAsciiDigit(last) ? last - '0' : 0;
  return static_cast<uint8_t>(base + digits);
}

namespace {

// The smallest step in which room is reserved ahead of the write position.
constexpr uint64_t kReserveStep = 256 * 1024;
// Each new step of room is as large as the bytes so far, up to this, so
// that a large worksheet asks the file for room a few times only.
constexpr uint64_t kLargestReserveStep = 4 * 1024 * 1024;

// One field write of a record: where it ends in the record, and its site.
struct FieldEnd {
  std::size_t end;
  ErrorSite site;
};

constexpr FieldEnd kBofFields[] = {{2, sites::kBofWord1}, {4, sites::kBofWord2}, {6, sites::kBofWord3}};
constexpr FieldEnd kEofFields[] = {{2, sites::kEofWord1}, {4, sites::kEofWord2}};
constexpr FieldEnd kColumnWidthFields[] = {
    {2, sites::kColwType}, {4, sites::kColwLength}, {6, sites::kColwColumn}, {7, sites::kColwWidth}};
constexpr FieldEnd kNumberFields[] = {{2, sites::kNumberType},   {4, sites::kNumberLength},
                                      {5, sites::kNumberFormat}, {7, sites::kNumberColumn},
                                      {9, sites::kNumberRow},    {17, sites::kNumberValue}};
// The label's text and terminator end after its n characters.
constexpr FieldEnd kLabelHeadFields[] = {{2, sites::kLabelType},   {4, sites::kLabelLength},
                                         {5, sites::kLabelFormat}, {7, sites::kLabelColumn},
                                         {9, sites::kLabelRow},    {10, sites::kLabelPrefix}};
constexpr std::size_t kLabelHead = record_bytes::kLabelHead;

template <std::size_t N>
ErrorSite FirstFieldPast(const FieldEnd (&fields)[N], std::size_t offset) {
  for (const FieldEnd& field : fields) {
    if (field.end > offset) return field.site;
  }
  return fields[N - 1].site;
}

}  // namespace

RecordWriter::RecordWriter(std::unique_ptr<platform::WorksheetFile> file, bool readOnly, WidthWritten& widthWritten)
    : file_(std::move(file)), readOnly_(readOnly), widthWritten_(widthWritten) {
  buffer_.resize(kBufferLimit + 512);
  if (file_) room_ = buffer_.size();
}

RecordWriter::~RecordWriter() { Abandon(); }

void RecordWriter::Abandon() noexcept {
  try {
    Flush();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nobody is left to report to
  }
  if (file_ && !readOnly_) static_cast<void>(file_->Truncate(written_));
  used_ = 0;
  CloseFile();
}

void RecordWriter::CloseFile() {
  file_.reset();
  room_ = 0;
}

bool RecordWriter::IsOpen() const { return file_ != nullptr; }

unsigned char* RecordWriter::RoomSlowly(ErrorSite firstSite, std::size_t count) {
  // Nothing of a record can fail between its fields, so a closed file is
  // found at the first one.
  if (!file_) RaiseError(closedBy_ != 0 ? closedBy_ : err::kBadFileNameOrNumber, firstSite);
  if (buffer_.size() - used_ < count) buffer_.resize(std::max(2 * buffer_.size(), used_ + count));
  room_ = buffer_.size();
  return reinterpret_cast<unsigned char*>(buffer_.data() + used_);
}

ErrorSite RecordWriter::SiteOf(std::size_t offset) const {
  // The buffer holds whole records only: each one's body length tells where
  // the next starts.  The record holding the byte is the last that starts at
  // or before it.
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
  const auto wordAt = [bytes](std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) | static_cast<std::size_t>(bytes[at + 1]) << 8;
  };
  if (used_ == 0) return sites::kBofWord1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = start + wk1::kHeaderLength + wordAt(start + 2);
    if (offset < next || next >= used_) break;
    start = next;
  }
  const std::size_t inRecord = offset - start;
  switch (wordAt(start)) {
    case wk1::kBof: return FirstFieldPast(kBofFields, inRecord);
    case wk1::kEof: return FirstFieldPast(kEofFields, inRecord);
    case wk1::kColw1: return FirstFieldPast(kColumnWidthFields, inRecord);
    case wk1::kNumber: return FirstFieldPast(kNumberFields, inRecord);
    case wk1::kLabel: {
      if (inRecord < kLabelHead) return FirstFieldPast(kLabelHeadFields, inRecord);
      // The body length (n + 7) tells where the text ends.
      const std::size_t textEnd = kLabelHead + wordAt(start + 2) - wk1::kLabelFixedLength;
      return inRecord < textEnd ? sites::kLabelText : sites::kLabelEnd;
    }
    default: return sites::kBofWord1;
  }
}

void RecordWriter::WriteBof() {
  constexpr std::size_t kSize = wk1::kHeaderLength + wk1::kBofLength;
  unsigned char* bytes = Room(sites::kBofWord1, kSize);
  record_bytes::PutWordAt(bytes, wk1::kBof);
  record_bytes::PutWordAt(bytes + 2, wk1::kBofLength);
  record_bytes::PutWordAt(bytes + 4, wk1::kFileVersion);
  used_ += kSize;
}

void RecordWriter::WriteEof() {
  constexpr std::size_t kSize = wk1::kHeaderLength + wk1::kEofLength;
  unsigned char* bytes = Room(sites::kEofWord1, kSize);
  record_bytes::PutWordAt(bytes, wk1::kEof);
  record_bytes::PutWordAt(bytes + 2, wk1::kEofLength);
  used_ += kSize;
}

void RecordWriter::WriteColumnWidth(int16_t column, int16_t width) {
  // A WK1 worksheet has columns 0..255 only; there is no record for others.
  if (column < 0 || column >= kColumns) RaiseError(err::kIllegalFunctionCall, sites::kColwCheck);
  if (widthWritten_[static_cast<std::size_t>(column)] != 0) return;
  if (width < 0 || width > 255) RaiseError(err::kIllegalFunctionCall, sites::kColwCheck);
  constexpr std::size_t kSize = wk1::kHeaderLength + wk1::kColw1Length;
  unsigned char* bytes = Room(sites::kColwType, kSize);
  record_bytes::PutWordAt(bytes, wk1::kColw1);
  record_bytes::PutWordAt(bytes + 2, wk1::kColw1Length);
  record_bytes::PutWordAt(bytes + 4, column);
  bytes[6] = static_cast<unsigned char>(width);
  used_ += kSize;
  widthWritten_[static_cast<std::size_t>(column)] = 1;
  ++widthsWritten_;
}

void RecordWriter::WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string& text) {
  if (text.size() > kMaxLabel) text.resize(kMaxLabel);
  std::string_view view = text;
  WriteLabelCell(row, column, width, view);
}

void RecordWriter::WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string_view& text) {
  if (text.size() > kMaxLabel) text = text.substr(0, kMaxLabel);
  const std::size_t n = text.size();
  unsigned char* bytes = Room(sites::kLabelType, kLabelHead + n + 1);
  record_bytes::PutLabelHead(bytes, row, column, n);
  CopyBytes(bytes + kLabelHead, text.data(), n);
  bytes[kLabelHead + n] = 0;
  used_ += kLabelHead + n + 1;
  ColumnWidthAfterCell(column, width);
}

void RecordWriter::WriteNumberCell(int16_t row, int16_t column, int16_t width, std::string_view format,
                                   double value, std::string_view numberText) {
  WriteNumberCell(row, column, width, FormatByte(format), value, numberText);
}

void RecordWriter::WriteNumberCell(int16_t row, int16_t column, int16_t width, uint8_t formatByte, double value,
                                   std::string_view numberText) {
  if (numberText.empty()) return;
  record_bytes::PutNumber(Room(sites::kNumberType, record_bytes::kNumberSize), row, column, formatByte, value);
  used_ += record_bytes::kNumberSize;
  ColumnWidthAfterCell(column, width);
}

// True when the bytes up to `end` are sure to fit: within the room reserved
// so far, or within a new step of room the file promises now.
bool RecordWriter::Reserved(uint64_t end) {
  if (end <= reservedEnd_) return true;
  if (reservationRefused_ || readOnly_) return false;
  const uint64_t from = std::max(reservedEnd_, written_);
  const uint64_t to = end + std::clamp(end, kReserveStep, kLargestReserveStep);
  if (!file_->Reserve(from, to - from)) {
    reservationRefused_ = true;  // no promise now, none later: flush every time
    return false;
  }
  reservedEnd_ = to;
  return true;
}

void RecordWriter::CheckpointSlowly() {
  if (file_ && used_ != 0 && used_ < kBufferLimit && Reserved(written_ + used_)) return;
  Flush();
}

void RecordWriter::Flush() {
  if (!file_ || used_ == 0) {
    used_ = 0;
    return;
  }
  const platform::IoResult result = file_->Write(std::span<const std::byte>(buffer_.data(), used_));
  const std::size_t taken = std::min(result.count, used_);
  written_ += taken;
  if (taken == used_ && result.error == 0) {
    used_ = 0;
    return;
  }
  // The field write that would have failed on its own: the one holding the
  // first byte the file did not take.
  const ErrorSite site = SiteOf(std::min(taken, used_ - 1));
  used_ = 0;
  // Room promised beyond what the file took is no promise any more.
  reservedEnd_ = std::min(reservedEnd_, written_);
  reservationRefused_ = true;
  if (result.error == 0 || result.error == err::kDiskFull) {
    // No room: the file keeps what it took and is closed.
    static_cast<void>(file_->Truncate(written_));
    CloseFile();
    RaiseError(err::kDiskFull, site);
  }
  RaiseError(result.error, site);
}

void RecordWriter::Close() {
  if (!file_) {
    used_ = 0;
    return;
  }
  std::optional<RunError> failure;
  try {
    Flush();
  } catch (const RunError& error) {
    failure = error;
  }
  if (file_ && !failure) {
    // A file written in place may be longer than the new worksheet; a new
    // one gives back the room reserved past its end.  Memory that runs out
    // on the way (the commit's journal takes some) is a failure of the
    // worksheet's own like any other: the file is closed without its name.
    try {
      if (const int16_t cut = readOnly_ ? int16_t{0} : file_->Truncate(written_); cut != 0) {
        failure = RunError{cut, sites::kTruncate};
      } else if (const int16_t closed = file_->Close(); closed != 0) {
        failure = RunError{closed, sites::kClose};
      } else if (const int16_t named = file_->Commit(); named != 0) {
        failure = RunError{named, sites::kCommit};
      }
    } catch (const std::bad_alloc&) {
      failure = RunError{err::kOutOfStringSpace, sites::kCommit};
    }
  }
  // Without a commit a replacement is removed; a file written in place
  // keeps what it took, cut after it.
  if (file_ && failure && !readOnly_) static_cast<void>(file_->Truncate(written_));
  if (failure && failure->site.segment == sites::kSegment &&
      (failure->site == sites::kTruncate || failure->site == sites::kClose || failure->site == sites::kCommit)) {
    closedBy_ = failure->number;
  }
  CloseFile();
  if (failure) throw *failure;
}

}  // namespace celljet::worksheet
