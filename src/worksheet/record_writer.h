// The worksheet file and every byte that goes into it: the WK1 records BOF,
// LABEL, NUMBER, COLW1 and EOF.
//
// Record bytes are collected in a buffer and handed to the file at Flush().
// The driver flushes at every point where a failure would show (before screen
// output, before the error trap changes, when an error is raised and at
// close), so every failure comes up where writing every field on its own
// would have raised it, and at the end the file holds the same bytes.  A
// failure found at a flush is raised as the error the first failing field
// write would have raised, at that field's site:
//   - a short write (the file took fewer bytes than asked: disk full, size
//     limit) leaves the bytes it took, closes the file and raises 61; every
//     write after that raises 52 at once;
//   - a refused write raises its number (57, 70, 75, ...); the file stays
//     open and the bytes after the failing one are dropped.
//
// Checkpoint() is the lazy form of Flush() for the point before every screen
// output, once per line: when the file has promised room for the buffered
// bytes (File::Reserve, asked in large steps ahead of the write position) no
// write can fail there, so the bytes stay buffered until the buffer is full,
// Flush() or Close().  Where no promise is given (a file-size limit ahead, a
// file system without reservations, a device) it flushes like Flush(), so
// every failure is raised at the same point either way.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/copy_bytes.h"
#include "core/error_catalogue.h"
#include "platform/worksheet_file.h"
#include "worksheet/wk1_format.h"

namespace celljet::worksheet {

// Flags of the columns whose COLW1 record has been written: every column a
// WK1 worksheet holds (0..255).
inline constexpr int kColumns = wk1::kColumns;
using WidthWritten = std::array<int16_t, kColumns>;

// Helpers of the records' bytes, for the writer's functions in line.
namespace record_bytes {

// Type, length, format byte, column, row and prefix before a label's text.
inline constexpr std::size_t kLabelHead = wk1::kHeaderLength + 6;

// A 16-bit word, low byte first: one store where that is the machine's order.
inline void PutWordAt(unsigned char* at, uint16_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &bits, sizeof bits);
  } else {
    at[0] = static_cast<unsigned char>(bits & 0xFFu);
    at[1] = static_cast<unsigned char>(bits >> 8);
  }
}

// The longest label text the driver writes in line, without a call.
inline constexpr std::size_t kShortText = 64;

// The first ten bytes of a LABEL record for a text of n characters, field
// by field: a store each.
inline void PutLabelHead(unsigned char* bytes, int16_t row, int16_t column, std::size_t n) {
  PutWordAt(bytes, wk1::kLabel);
  PutWordAt(bytes + 2, static_cast<uint16_t>(n + wk1::kLabelFixedLength));
  bytes[4] = wk1::kDefaultFormat;
  PutWordAt(bytes + 5, static_cast<uint16_t>(column));
  PutWordAt(bytes + 7, static_cast<uint16_t>(row));
  bytes[9] = static_cast<unsigned char>(wk1::kLabelPrefix);
}

inline constexpr std::size_t kNumberSize = wk1::kHeaderLength + wk1::kNumberLength;

// A NUMBER record at `bytes`.
inline void PutNumber(unsigned char* bytes, int16_t row, int16_t column, uint8_t formatByte, double value) {
  PutWordAt(bytes, wk1::kNumber);
  PutWordAt(bytes + 2, wk1::kNumberLength);
  bytes[4] = formatByte;
  PutWordAt(bytes + 5, static_cast<uint16_t>(column));
  PutWordAt(bytes + 7, static_cast<uint16_t>(row));
  const auto bits = std::bit_cast<uint64_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes + 9, &bits, sizeof bits);
  } else {
    for (int i = 0; i < 8; ++i) bytes[9 + i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFFu);
  }
}

}  // namespace record_bytes

namespace sites {
// True for the sites where the worksheet file itself failed (a write, the
// cut, close or rename at the end, a write after a short one): every site of
// the writer but its argument checks.
constexpr bool IsFileFailure(ErrorSite site) {
  return site.segment == kSegment && site != kColwCheck && site != kFormatDigit;
}
}  // namespace sites

class RecordWriter {
 public:
  // `file` may be null for a writer that is not open (every write raises 52).
  // `readOnly`: the file was opened for reading only; its writes are refused
  // by the file itself (with 75 or 70) and it is not cut at close.
  RecordWriter(std::unique_ptr<platform::WorksheetFile> file, bool readOnly, WidthWritten& widthWritten);
  // Abandon() if the file is still open.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void WriteBof();
  void WriteEof();
  // Raises 5 for a width outside 0..255 before any byte of the record.
  void WriteColumnWidth(int16_t column, int16_t width);
  // Cuts `text` to 240 characters in place, writes LABEL, then COLW1.
  void WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string& text);
  // The same for a text held as a view, which is cut the same way.
  void WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string_view& text);
  // Raises 13 for an F/C/P format whose last character is "%" (before the
  // numberText test); writes nothing when numberText is empty.
  void WriteNumberCell(int16_t row, int16_t column, int16_t width, std::string_view format,
                       double value, std::string_view numberText);
  // The same with the format text's byte (FormatByte) computed before.
  void WriteNumberCell(int16_t row, int16_t column, int16_t width, uint8_t formatByte, double value,
                       std::string_view numberText);

  // The commonest cells, written in line by the caller: a cell whose record
  // fits the buffer as it is, in a column that has its width record, and
  // for a label a text of at most 240 characters.  What WriteLabelCell
  // and WriteNumberCell (with a non-empty numberText) write for such a cell,
  // and nothing can fail.  False, with nothing written, for any other cell,
  // which those two write.  kHasWidth: the caller has seen HasColumnWidth
  // true for the column (once true, it stays true); the test is spared.
  template <bool kHasWidth = false>
  [[gnu::always_inline]] bool WriteLabelCellQuickly(int16_t row, int16_t column, std::string_view text) {
    using record_bytes::kLabelHead;
    const std::size_t n = text.size();
    if (n > wk1::kMaxLabel || room_ - used_ < kLabelHead + n + 1 || !(kHasWidth || HasColumnWidth(column))) {
      return false;
    }
    unsigned char* bytes = Bytes();
    record_bytes::PutLabelHead(bytes, row, column, n);
    CopyBytes(bytes + kLabelHead, text.data(), n);
    bytes[kLabelHead + n] = 0;
    used_ += kLabelHead + n + 1;
    return true;
  }
  template <bool kHasWidth = false>
  bool WriteNumberCellQuickly(int16_t row, int16_t column, uint8_t formatByte, double value) {
    if (room_ - used_ < record_bytes::kNumberSize || !(kHasWidth || HasColumnWidth(column))) return false;
    record_bytes::PutNumber(Bytes(), row, column, formatByte, value);
    used_ += record_bytes::kNumberSize;
    return true;
  }

  // The COLW1 record of `column` has been written (a WK1 column, 0..255).
  bool HasColumnWidth(int16_t column) const {
    return column >= 0 && column < kColumns && widthWritten_[static_cast<std::size_t>(column)] != 0;
  }
  // How many COLW1 records have been written: HasColumnWidth changes only
  // when this does.
  int ColumnWidthsWritten() const { return widthsWritten_; }

  // Hands the buffered bytes to the file; raises the first failure.
  void Flush();
  // Flush(), unless the buffered bytes are sure to reach the file without a
  // failure (their room is reserved) and the buffer is not full yet.
  void Checkpoint() {
    // The common case, in line: room reserved past the buffered bytes of an
    // open file (room_ != 0), below the limit.
    if (room_ != 0 && used_ < kBufferLimit && written_ + used_ <= reservedEnd_) return;
    CheckpointSlowly();
  }
  // The worksheet is finished: flushes, cuts the file to the bytes written,
  // closes it and puts it under its name (WorksheetFile::Commit).  Raises
  // like Flush; a failing cut, close or commit is a failing write (61 for no
  // room, 57, 70, 75, ...) and leaves the name as it was.  The file is closed
  // in any case; a later write raises that failure again (where a write
  // after a short one raises 52), so that the trap's second try at the end
  // reports what went wrong.  Does nothing when the file is not open (never
  // opened, closed by a short write, or closed before).
  void Close();
  // The run ends without a finished worksheet: what is buffered goes to the
  // file and the file is closed without Commit, so a replacement is removed
  // and the name keeps what it held (a file written in place keeps the bytes
  // written, cut after them).  Failures are dropped.
  void Abandon() noexcept;
  bool IsOpen() const;
  // The open file stands for an older worksheet that stays until Close.
  bool KeepsOldUntilCommit() const { return file_ && file_->KeepsOldUntilCommit(); }

 private:
  // Bytes held back by Checkpoint at most.
  static constexpr std::size_t kBufferLimit = 64 * 1024;

  void CheckpointSlowly();
  // Room for a whole record of `count` bytes after the buffered ones; the
  // record's first field's site raises 52 when the file is closed.  The
  // caller fills it and adds `count` to used_.
  unsigned char* Room(ErrorSite firstSite, std::size_t count) {
    if (room_ - used_ >= count) return Bytes();
    return RoomSlowly(firstSite, count);
  }
  unsigned char* RoomSlowly(ErrorSite firstSite, std::size_t count);
  // The buffer after its records.
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(buffer_.data() + used_); }
  // WriteColumnWidth after a cell: nothing to do for a column that has its
  // record, the common case.
  void ColumnWidthAfterCell(int16_t column, int16_t width) {
    if (!HasColumnWidth(column)) WriteColumnWidth(column, width);
  }
  // The site of the field write holding byte `offset` of the buffer.
  ErrorSite SiteOf(std::size_t offset) const;
  bool Reserved(uint64_t end);
  // Closes the file without a word to it; nothing may be buffered.
  void CloseFile();

  std::unique_ptr<platform::WorksheetFile> file_;
  bool readOnly_;
  int16_t closedBy_ = 0;  // the failure of Close that closed the file
  WidthWritten& widthWritten_;
  int widthsWritten_ = 0;  // the flags set in widthWritten_
  std::vector<std::byte> buffer_;  // its first used_ bytes are whole records
  std::size_t used_ = 0;
  // The buffer's size while the file is open, 0 once it is closed: the room
  // test of every record in one comparison.  used_ <= room_ always (a closed
  // file has nothing buffered).
  std::size_t room_ = 0;
  uint64_t written_ = 0;
  uint64_t reservedEnd_ = 0;      // bytes before this offset are sure to fit
  bool reservationRefused_ = false;  // the file gave no promise: never ask again
};

// Format byte of a number cell's format text (F, C, P with the last
// character's digit; 127 otherwise).  Raises 13 for a last character "%".
uint8_t FormatByte(std::string_view format);

}  // namespace celljet::worksheet
