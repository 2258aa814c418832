// The worksheet file and every byte that goes into it: the WK1 records BOF,
// LABEL, NUMBER, COLW1 and EOF.
//
// Record bytes are collected in a buffer and handed to the file at Flush().
// The driver flushes at every point where the result can be observed (before
// screen output, before the error trap changes, when an error is raised and at
// close), so at each of those points the file holds exactly what writing every
// field on its own would have put there.  A failure found at a flush is raised
// as the error the first failing field write would have raised.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_error.h"
#include "platform/file.h"

namespace celljet::worksheet {

// Flags of the columns whose COLW1 record has been written: every column a
// WK1 worksheet holds (0..255).
inline constexpr int kColumns = 256;
using WidthWritten = std::array<int16_t, kColumns>;

class RecordWriter {
 public:
  // `file` may be null for a writer that is not open (every write raises 52).
  RecordWriter(std::unique_ptr<platform::File> file, bool readOnly, WidthWritten& widthWritten);

  void WriteBof();
  void WriteEof();
  // Raises 5 for a width outside 0..255 before any byte of the record.
  void WriteColumnWidth(int16_t column, int16_t width);
  // Cuts `text` to 240 characters in place, writes LABEL, then COLW1.
  void WriteLabelCell(int16_t row, int16_t column, int16_t width, std::string& text);
  // Raises 13 for an F/C/P format whose last character is "%" (before the
  // numberText test); writes nothing when numberText is empty.
  void WriteNumberCell(int16_t row, int16_t column, int16_t width, std::string_view format,
                       double value, std::string_view numberText);

  // Hands the buffered bytes to the file; raises the first failure.
  void Flush();
  // Flushes, cuts the file to the bytes written and closes it.  Raises like
  // Flush; closes the file in any case.
  void Close();
  bool IsOpen() const;
};

// Format byte of a number cell's format text (F, C, P with the last
// character's digit; 127 otherwise).  Raises 13 for a last character "%".
uint8_t FormatByte(std::string_view format);

}  // namespace celljet::worksheet
