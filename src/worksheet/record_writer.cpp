#include "worksheet/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace celljet::worksheet {

namespace {

constexpr int16_t kBof = 0;
constexpr int16_t kEof = 1;
constexpr int16_t kColw1 = 8;
constexpr int16_t kNumber = 14;
constexpr int16_t kLabel = 15;
constexpr int16_t kFileVersion = 1030;
constexpr int16_t kColw1Length = 3;
constexpr int16_t kNumberLength = 13;
constexpr std::size_t kMaxLabel = 240;
constexpr uint8_t kDefaultFormat = 127;
constexpr char kLabelPrefix = '\'';

}  // namespace

uint8_t FormatByte(std::string_view format) {
  if (format.empty()) return kDefaultFormat;
  int base;
  switch (format.front()) {
    case 'F': base = 0; break;
    case 'C': base = 32; break;
    case 'P': base = 48; break;
    default: return kDefaultFormat;
  }
  // The number in the last character alone: a digit is its value, "%" is a
  // type mark without a number (type mismatch), anything else counts as 0.
  const char last = format.back();
  if (last == '%') RaiseError(err::kTypeMismatch, sites::kFormatDigit);
  const int digits = last >= '0' && last <= '9' ? last - '0' : 0;
  return static_cast<uint8_t>(base + digits);
}

RecordWriter::RecordWriter(std::unique_ptr<platform::File> file, bool readOnly, WidthWritten& widthWritten)
    : file_(std::move(file)), readOnly_(readOnly), widthWritten_(widthWritten) {
  buffer_.reserve(4096);
  fields_.reserve(256);
}

RecordWriter::~RecordWriter() {
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nobody is left to report to
  }
}

bool RecordWriter::IsOpen() const { return file_ != nullptr; }

void RecordWriter::EnsureOpen(ErrorSite site) const {
  if (!file_) RaiseError(err::kBadFileNameOrNumber, site);
}

void RecordWriter::Put(ErrorSite site, const void* bytes, std::size_t count) {
  EnsureOpen(site);
  const std::size_t at = buffer_.size();
  buffer_.resize(at + count);
  if (count != 0) std::memcpy(buffer_.data() + at, bytes, count);
  fields_.push_back({buffer_.size(), site});
}

void RecordWriter::PutWord(ErrorSite site, int16_t word) {
  const auto bits = static_cast<uint16_t>(word);
  const unsigned char bytes[2] = {static_cast<unsigned char>(bits & 0xFFu),
                                  static_cast<unsigned char>(bits >> 8)};
  Put(site, bytes, sizeof bytes);
}

void RecordWriter::PutByte(ErrorSite site, uint8_t byte) { Put(site, &byte, 1); }

void RecordWriter::WriteBof() {
  PutWord(sites::kBofWord1, kBof);
  PutWord(sites::kBofWord2, 2);
  PutWord(sites::kBofWord3, kFileVersion);
}

void RecordWriter::WriteEof() {
  PutWord(sites::kEofWord1, kEof);
  PutWord(sites::kEofWord2, 0);
}

void RecordWriter::WriteColumnWidth(int16_t column, int16_t width) {
  // A WK1 worksheet has columns 0..255 only; there is no record for others.
  if (column < 0 || column >= kColumns) RaiseError(err::kIllegalFunctionCall, sites::kColwCheck);
  if (widthWritten_[static_cast<std::size_t>(column)] != 0) return;
  if (width < 0 || width > 255) RaiseError(err::kIllegalFunctionCall, sites::kColwCheck);
  PutWord(sites::kColwType, kColw1);
  PutWord(sites::kColwLength, kColw1Length);
  PutWord(sites::kColwColumn, column);
  PutByte(sites::kColwWidth, static_cast<uint8_t>(width));
  widthWritten_[static_cast<std::size_t>(column)] = 1;
}

void RecordWriter::WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string& text) {
  if (text.size() > kMaxLabel) text.resize(kMaxLabel);
  PutWord(sites::kLabelType, kLabel);
  PutWord(sites::kLabelLength, static_cast<int16_t>(text.size() + 7));
  PutByte(sites::kLabelFormat, kDefaultFormat);
  PutWord(sites::kLabelColumn, column);
  PutWord(sites::kLabelRow, row);
  PutByte(sites::kLabelPrefix, static_cast<uint8_t>(kLabelPrefix));
  Put(sites::kLabelText, text.data(), text.size());
  PutByte(sites::kLabelEnd, 0);
  WriteColumnWidth(column, width);
}

void RecordWriter::WriteNumberCell(int16_t row, int16_t column, int16_t width, std::string_view format,
                                   double value, std::string_view numberText) {
  const uint8_t formatByte = FormatByte(format);
  if (numberText.empty()) return;
  PutWord(sites::kNumberType, kNumber);
  PutWord(sites::kNumberLength, kNumberLength);
  PutByte(sites::kNumberFormat, formatByte);
  PutWord(sites::kNumberColumn, column);
  PutWord(sites::kNumberRow, row);
  const auto bits = std::bit_cast<uint64_t>(value);
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFFu);
  Put(sites::kNumberValue, bytes, sizeof bytes);
  WriteColumnWidth(column, width);
}

void RecordWriter::Flush() {
  if (!file_ || buffer_.empty()) {
    buffer_.clear();
    fields_.clear();
    return;
  }
  const platform::IoResult result = file_->Write(buffer_);
  const std::size_t taken = std::min(result.count, buffer_.size());
  written_ += taken;
  if (taken == buffer_.size() && result.error == 0) {
    buffer_.clear();
    fields_.clear();
    return;
  }
  // The field write that would have failed on its own: the one holding the
  // first byte the file did not take.
  ErrorSite site = fields_.back().site;
  for (const Field& field : fields_) {
    if (field.end > taken) {
      site = field.site;
      break;
    }
  }
  buffer_.clear();
  fields_.clear();
  if (result.error == 0 || result.error == err::kDiskFull) {
    // No room: the file keeps what it took and is closed.
    static_cast<void>(file_->Truncate(written_));
    file_.reset();
    RaiseError(err::kDiskFull, site);
  }
  RaiseError(result.error, site);
}

void RecordWriter::Close() {
  if (!file_) {
    buffer_.clear();
    fields_.clear();
    return;
  }
  std::optional<RunError> failure;
  try {
    Flush();
  } catch (const RunError& error) {
    failure = error;
  }
  if (file_) {
    // An existing longer worksheet would keep stale bytes after the new end.
    const int16_t cut = readOnly_ ? int16_t{0} : file_->Truncate(written_);
    file_.reset();
    if (!failure && cut != 0) failure = RunError{cut, sites::kTruncate};
  }
  if (failure) throw *failure;
}

}  // namespace celljet::worksheet
