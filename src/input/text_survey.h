// What the bytes of a text file suggest about how it was written, for the
// program's warnings: LF line ends without a CR (a Unix text file, read as
// one line), UTF-8 text (field widths count bytes, not characters), and a
// byte-order mark at its start (UTF-16 as PowerShell 5.1 and Notepad's
// "UTF-16 LE" write it, whose every other byte is a NUL; or UTF-8's, whose
// three bytes are read as the start of the first line).
//
// The line reader shows the survey every block it reads.  The survey looks
// for bytes from 80h up a kilobyte at a time (vector ORs) and for CR, LF and
// 1Ah with memchr, and stops looking for what it has decided: a CR settles
// the line ends, a byte from 80h up that is not part of a well-formed UTF-8
// sequence settles the character set.  Only from the first byte from 80h up
// are the sequences decoded one by one, the ASCII between them skipped a
// word at a time.
#pragma once

#include <cstddef>

namespace celljet::input {

class TextSurvey {
 public:
  enum class Mark { kNone, kUtf8, kUtf16 };

  // The next bytes taken from the file, in file order.  The input ends at the
  // first 1Ah byte: it and everything after it are not looked at.
  void Look(const unsigned char* bytes, std::size_t count);
  // The file has no more bytes: a UTF-8 sequence cut short is a stray byte.
  void End();

  // An LF was read and no CR.
  bool LfWithoutCr() const { return sawLf_ && !sawCr_; }
  // A well-formed multi-byte UTF-8 sequence was read and no byte from 80h
  // up outside such sequences.
  bool Utf8() const { return multiByte_ && !stray_; }
  // The byte-order mark the file begins with: EF BB BF (UTF-8), FF FE or
  // FE FF (UTF-16, little or big endian).
  Mark ByteOrderMark() const;

 private:
  void Validate(const unsigned char* p, const unsigned char* end);
  void TakeHead(const unsigned char* bytes, std::size_t count);

  bool ended_ = false;
  bool sawLf_ = false;
  bool sawCr_ = false;
  bool multiByte_ = false;  // a whole multi-byte sequence was seen
  bool stray_ = false;      // a byte from 80h up outside a well-formed sequence was seen
  int pending_ = 0;         // continuation bytes the current sequence still needs
  unsigned char low_ = 0x80, high_ = 0xBF;  // range of the next continuation byte
  unsigned char head_[3] = {};              // the file's first bytes, before any 1Ah
  std::size_t headCount_ = 0;
  bool headDone_ = false;                   // a 1Ah came before three bytes
};

}  // namespace celljet::input
