// A small reader of the WK1 records the program writes, for the dump tool,
// the tests and the fuzzers.  It checks the framing of every record.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "worksheet/wk1_format.h"

namespace celljet::tools {

namespace wk1 = worksheet::wk1;

struct Wk1Record {
  uint16_t type = 0;
  std::vector<uint8_t> body;
};

struct Wk1Cell {
  enum Kind { kLabel, kNumber } kind = kLabel;
  int16_t row = 0;
  int16_t column = 0;
  uint8_t format = 0;
  std::string text;   // label text, without prefix and terminator
  double value = 0;   // number value
};

// Cells and widths stand in record order, and a record that fails adds to none of the lists. The
// n-th COLW1 record therefore belongs to widths[n], and the n-th NUMBER or LABEL record to
// cells[n]; wk1dump relies on this.
struct Wk1Sheet {
  std::vector<Wk1Record> records;
  std::vector<Wk1Cell> cells;
  std::vector<std::pair<int16_t, uint8_t>> widths;  // COLW1 column, width
  bool hasBof = false;
  bool hasEof = false;
  std::string error;  // empty when every record is well formed
};

// Low byte first: 0x34 0x12 gives 0x1234. The caller makes sure that two bytes are there.
inline uint16_t Wk1Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Stops at the first fault and returns what was decoded before it, with error set. Input that is
// empty or ends without an EOF record leaves error empty; hasBof and hasEof tell those cases
// apart.
inline Wk1Sheet DecodeWk1(const std::vector<uint8_t>& bytes) {
  Wk1Sheet sheet;
  std::size_t pos = 0;
  // pos moves on only after a whole record is accepted, so the offset reported is where the faulty
  // record starts.
  auto fail = [&](const std::string& why) {
    sheet.error = why + " at offset " + std::to_string(pos);
    return sheet;
  };
  while (pos < bytes.size()) {
    if (sheet.hasEof) return fail("bytes after EOF");
    if (bytes.size() - pos < 4) return fail("truncated record header");
    Wk1Record record;
    record.type = Wk1Word(&bytes[pos]);
    const uint16_t length = Wk1Word(&bytes[pos + 2]);
    // Subtracting from the size cannot wrap, as the header check has shown that at least four
    // bytes remain.
    if (bytes.size() - pos - 4 < length) return fail("truncated record body");
    record.body.assign(bytes.begin() + static_cast<long>(pos) + 4,
                       bytes.begin() + static_cast<long>(pos) + 4 + length);
    const auto& b = record.body;
    if (sheet.records.empty() && record.type != wk1::kBof) return fail("first record is not BOF");
    switch (record.type) {
      case wk1::kBof:
        if (!sheet.records.empty()) return fail("second BOF");
        // The length is tested first, so the version word is read only from a body of the right
        // size.
        if (length != wk1::kBofLength || Wk1Word(b.data()) != wk1::kFileVersion) return fail("bad BOF");
        sheet.hasBof = true;
        break;
      case wk1::kEof:
        if (length != wk1::kEofLength) return fail("bad EOF");
        sheet.hasEof = true;
        break;
      case wk1::kColw1:
        if (length != wk1::kColw1Length) return fail("bad COLW1");
        sheet.widths.emplace_back(static_cast<int16_t>(Wk1Word(b.data())), b[2]);
        break;
      case wk1::kNumber: {
        if (length != wk1::kNumberLength) return fail("bad NUMBER");
        Wk1Cell cell;
        cell.kind = Wk1Cell::kNumber;
        cell.format = b[0];
        cell.column = static_cast<int16_t>(Wk1Word(&b[1]));
        cell.row = static_cast<int16_t>(Wk1Word(&b[3]));
        uint64_t bits = 0;
        // The double is stored low byte first, so the loop goes from b[12] down to b[5]: 1.0,
        // stored as six zero bytes, F0, 3F, becomes 0x3FF0000000000000.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[5 + static_cast<std::size_t>(i)];
        std::memcpy(&cell.value, &bits, sizeof bits);
        sheet.cells.push_back(cell);
        break;
      }
      case wk1::kLabel: {
        if (length < wk1::kLabelFixedLength || b[5] != wk1::kLabelPrefix || b[length - 1] != 0) return fail("bad LABEL");
        Wk1Cell cell;
        cell.kind = Wk1Cell::kLabel;
        cell.format = b[0];
        cell.column = static_cast<int16_t>(Wk1Word(&b[1]));
        cell.row = static_cast<int16_t>(Wk1Word(&b[3]));
        cell.text.assign(reinterpret_cast<const char*>(&b[6]), length - wk1::kLabelFixedLength);
        // The text is later printed as a C string, which a NUL would cut short.
        if (cell.text.find('\0') != std::string::npos) return fail("NUL inside LABEL");
        sheet.cells.push_back(cell);
        break;
      }
      default:
        return fail("unknown record type " + std::to_string(record.type));
    }
    sheet.records.push_back(std::move(record));
    pos += wk1::kHeaderLength + length;
  }
  return sheet;
}

}  // namespace celljet::tools
