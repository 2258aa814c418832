// Character rules of the program: one byte per character, and only the ASCII
// letters a to z have an upper case.  No locale is ever consulted.
#pragma once

namespace celljet {

// The upper case of an ASCII letter; every other byte (and any value outside
// 0 to 255, such as the end-of-text mark of a cursor) unchanged.
constexpr int AsciiUpper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

constexpr bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace celljet
