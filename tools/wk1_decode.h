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
  char prefix = '\'';  // a label's prefix: ' left, " right, ^ centred, \\ repeated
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


// kCelljet: only the records celljet writes, labels with the ' prefix (the
// tests hold the writer to that).  kAnyProgram: every valid sheet, as other
// programs write it: labels with any of the four prefixes, INTEGER and
// FORMULA cells (the formula's stored value), other records passed over.
enum class Wk1Records { kCelljet, kAnyProgram };

inline constexpr uint16_t kWk1Integer = 13;
inline constexpr uint16_t kWk1Formula = 16;

// One record, its header already read: appended to `sheet` (its cells and
// widths; the record itself only with `keepRecord`).  The error text, empty
// when the record is well formed where it stands.
inline std::string DecodeWk1Record(Wk1Sheet& sheet, Wk1Record record, Wk1Records accepted, bool keepRecord = true) {
  const bool any = accepted == Wk1Records::kAnyProgram;
  const auto length = static_cast<uint16_t>(record.body.size());
  const auto& b = record.body;
  if (sheet.hasEof) return "bytes after EOF";
  if (!sheet.hasBof && record.type != wk1::kBof) return "first record is not BOF";
  switch (record.type) {
    case wk1::kBof:
      if (sheet.hasBof) return "second BOF";
      if (length != wk1::kBofLength || Wk1Word(b.data()) != wk1::kFileVersion) return "bad BOF";
      sheet.hasBof = true;
      break;
    case wk1::kEof:
      if (length != wk1::kEofLength) return "bad EOF";
      sheet.hasEof = true;
      break;
    case wk1::kColw1:
      if (length != wk1::kColw1Length) return "bad COLW1";
      sheet.widths.emplace_back(static_cast<int16_t>(Wk1Word(b.data())), b[2]);
      break;
    case wk1::kNumber: {
      if (length != wk1::kNumberLength) return "bad NUMBER";
      Wk1Cell cell;
      cell.kind = Wk1Cell::kNumber;
      cell.format = b[0];
      cell.column = static_cast<int16_t>(Wk1Word(&b[1]));
      cell.row = static_cast<int16_t>(Wk1Word(&b[3]));
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[5 + static_cast<std::size_t>(i)];
      std::memcpy(&cell.value, &bits, sizeof bits);
      sheet.cells.push_back(cell);
      break;
    }
    case wk1::kLabel: {
      if (length < wk1::kLabelFixedLength || b[length - 1] != 0) return "bad LABEL";
      const bool prefix = b[5] == wk1::kLabelPrefix || (any && (b[5] == '"' || b[5] == '^' || b[5] == '\\'));
      if (!prefix) return "bad LABEL";
      Wk1Cell cell;
      cell.kind = Wk1Cell::kLabel;
      cell.prefix = static_cast<char>(b[5]);
      cell.format = b[0];
      cell.column = static_cast<int16_t>(Wk1Word(&b[1]));
      cell.row = static_cast<int16_t>(Wk1Word(&b[3]));
      cell.text.assign(reinterpret_cast<const char*>(&b[6]), length - wk1::kLabelFixedLength);
      if (cell.text.find('\0') != std::string::npos) return "NUL inside LABEL";
      sheet.cells.push_back(cell);
      break;
    }
    case kWk1Integer:
    case kWk1Formula: {
      if (!any) return "unknown record type " + std::to_string(record.type);
      if (length < (record.type == kWk1Integer ? 7u : 15u)) return "bad cell record";
      Wk1Cell cell;
      cell.kind = Wk1Cell::kNumber;
      cell.format = b[0];
      cell.column = static_cast<int16_t>(Wk1Word(&b[1]));
      cell.row = static_cast<int16_t>(Wk1Word(&b[3]));
      if (record.type == kWk1Integer) {
        cell.value = static_cast<int16_t>(Wk1Word(&b[5]));
      } else {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[5 + static_cast<std::size_t>(i)];
        std::memcpy(&cell.value, &bits, sizeof bits);
      }
      sheet.cells.push_back(cell);
      break;
    }
    default:
      if (!any) return "unknown record type " + std::to_string(record.type);
      break;
  }
  if (keepRecord) sheet.records.push_back(std::move(record));
  return {};
}

inline Wk1Sheet DecodeWk1(const std::vector<uint8_t>& bytes, Wk1Records accepted = Wk1Records::kCelljet) {
  Wk1Sheet sheet;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string why;
    if (bytes.size() - pos < 4) {
      why = sheet.hasEof ? "bytes after EOF" : "truncated record header";
    } else {
      Wk1Record record;
      record.type = Wk1Word(&bytes[pos]);
      const uint16_t length = Wk1Word(&bytes[pos + 2]);
      if (bytes.size() - pos - 4 < length) {
        why = sheet.hasEof ? "bytes after EOF" : "truncated record body";
      } else {
        record.body.assign(bytes.begin() + static_cast<long>(pos) + 4,
                           bytes.begin() + static_cast<long>(pos) + 4 + length);
        why = DecodeWk1Record(sheet, std::move(record), accepted);
        if (why.empty()) pos += wk1::kHeaderLength + length;
      }
    }
    if (!why.empty()) {
      sheet.error = why + " at offset " + std::to_string(pos);
      return sheet;
    }
  }
  return sheet;
}

}  // namespace celljet::tools
