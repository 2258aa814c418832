// The rules each fuzz target holds the program to.  A check runs one input
// through a part of the program and returns a description of the first rule
// the result broke, or the empty text when every rule held.  The fuzz targets
// abort on a non-empty answer; the corpus replay test of the normal build runs
// the same checks over every committed corpus file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace celljet::fuzz {

// The input is a text for NumericValue.  On x86-64 the decimal form is
// compared bit for bit with an independent conversion in long double; the
// rounding to a 16-bit integer and the advance of a position are compared too.
std::string CheckNumeric(std::span<const uint8_t> data);

// The input is the content of a text file.  The lines that LineReader
// delivers at several block sizes are compared with the line rules stated
// independently in the check.
std::string CheckLineReader(std::span<const uint8_t> data);

// The input is a command tail, a line feed, then the text file's content,
// optionally after FFh and a 16-bit size limit of the worksheet file.
// The whole program runs in-process; the run must end by one of its defined
// paths, and the worksheet must be a well-formed stream of records within the
// rows and columns a worksheet has.
std::string CheckConversion(std::span<const uint8_t> data);

// The input is one byte that picks the code page (odd: Shift-JIS's lead
// bytes), then a command line as the program receives it, quoted names
// included.  The tail formed from it, the file's name found in it, the base
// name's cut by the POSIX and the Windows rules and the words that set no
// format must keep their rules, and the standard-error lines made of them
// must hold no control character.
std::string CheckCommandTail(std::span<const uint8_t> data);

// The input is a shell byte (odd: cmd) and a text file's content.  The guess
// prints no control character, and a conversion with its proposal keeps
// every character of the file.
std::string CheckGuess(std::span<const uint8_t> data);

// The input is a width byte and a worksheet's bytes.  The record reader ends
// with cells or a named error; the grid's lines keep to the width and hold
// no control character.
std::string CheckWk1Dump(std::span<const uint8_t> data);

}  // namespace celljet::fuzz
