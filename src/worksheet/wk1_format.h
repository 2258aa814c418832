// The WK1 records the program writes: their types, lengths and format bytes.
// Shared by the record writer and the readers of its output (tools/wk1_decode.h,
// wk1dump, the fuzz checks); the golden byte fixtures of the tests stay an
// independent account of the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace celljet::worksheet::wk1 {

// Record types.  Every record is its type and its body length as 16-bit
// little-endian words, then the body.
inline constexpr uint16_t kBof = 0;
inline constexpr uint16_t kEof = 1;
inline constexpr uint16_t kColw1 = 8;
inline constexpr uint16_t kNumber = 14;
inline constexpr uint16_t kLabel = 15;

inline constexpr std::size_t kHeaderLength = 4;

// Body lengths.  BOF: the file version; COLW1: column word, width byte;
// NUMBER: format byte, column and row words, the IEEE double; LABEL: format
// byte, column and row words, the prefix, the text, a terminating zero.
inline constexpr uint16_t kBofLength = 2;
inline constexpr uint16_t kEofLength = 0;
inline constexpr uint16_t kColw1Length = 3;
inline constexpr uint16_t kNumberLength = 13;
inline constexpr uint16_t kLabelFixedLength = 7;  // body length of an empty label

// A worksheet's name is the text file's up to its last period, then this.
inline constexpr std::string_view kExtension = ".WK1";

inline constexpr uint16_t kFileVersion = 1030;  // Lotus 1-2-3 Release 2
inline constexpr int kColumns = 256;            // columns 0 .. 255
inline constexpr std::size_t kMaxLabel = 240;   // characters of a label text
inline constexpr char kLabelPrefix = '\'';      // left-aligned

// Format bytes: the kind in bits 4..6, the decimal places (0 to 9) in bits
// 0..3; 127 is the worksheet's default format, which every label has.
inline constexpr uint8_t kFixed = 0x00;
inline constexpr uint8_t kCurrency = 0x20;
inline constexpr uint8_t kPercent = 0x30;
inline constexpr uint8_t kDefaultFormat = 127;
inline constexpr uint8_t kKindMask = 0x70;
inline constexpr uint8_t kPlacesMask = 0x0F;

// The format bytes the writer can give a number: fixed, currency or percent
// with 0 to 9 places, or the default.
constexpr bool IsWrittenFormat(uint8_t format) {
  if (format == kDefaultFormat) return true;
  const uint8_t kind = format & static_cast<uint8_t>(~kPlacesMask);
  return (kind == kFixed || kind == kCurrency || kind == kPercent) && (format & kPlacesMask) <= 9;
}

}  // namespace celljet::worksheet::wk1
