// The error catalogue against the manual page and its own sites, and the
// character and 16-bit helpers of core.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "core/int16.h"

namespace celljet {
namespace {

// Core's error tables and its character and 16-bit helpers are checked here against expected
// values, against rules the tables must keep and against the manual page. The page is parsed into
// a map from number to message, which must equal a second map built from kCatalogue through
// ErrorMessage. The checks are non-fatal EXPECTs, so a loop goes on after a mismatch and one run
// reports each failing entry.
TEST(ErrorMessage, EveryCatalogueEntryAndUnprintableOtherwise) {
  struct Case {
    int number;
    const char* message;
  };
  const Case cases[] = {
      {5, "Illegal function call"},    {6, "Overflow"},          {13, "Type mismatch"},
      {14, "Out of string space"},     {24, "Device timeout"},   {25, "Device fault"},
      {27, "Out of paper"},            {52, "Bad file name or number"},
      {53, "File not found"},          {57, "Device I/O error"}, {61, "Disk full"},
      {64, "Bad file name"},           {68, "Device unavailable"}, {70, "Permission denied"},
      {71, "Disk not ready"},          {72, "Disk-media error"}, {75, "Path/File access error"},
      {76, "Path not found"},          {0, "Unprintable error"}, {1, "Unprintable error"},
      {62, "Unprintable error"},       {77, "Unprintable error"}, {-5, "Unprintable error"},
      {32767, "Unprintable error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.number), c.message) << c.number;
}

// The manual page's DIAGNOSTICS list, ".TP" / ".B number" / "Message: ...",
// as number -> message (the text before the first colon, or the line without
// its final period).
std::map<int, std::string> ManualPageErrors() {
  std::ifstream in(CELLJET_MAN_PAGE);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // If the page does not open, the loop reads nothing and the map stays empty.
  EXPECT_TRUE(in) << CELLJET_MAN_PAGE;
  std::map<int, std::string> errors;
  std::string line;
  bool inList = false;
  bool afterTp = false;  // an entry's number follows its .TP
  while (std::getline(in, line)) {
    if (line == "The errors and their messages:") {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.rfind(".SH", 0) == 0 || line == ".PP") break;
    // Uses afterTp as the previous line left it, so it must come before the update below. A .B
    // line that does not directly follow a .TP is skipped.
    const bool number = afterTp && line.rfind(".B ", 0) == 0;
    afterTp = line.rfind(".TP", 0) == 0;
    if (!number) continue;
    std::string text;
    if (!std::getline(in, text)) break;
    const std::size_t colon = text.find(':');
    // "File not found: some text" gives "File not found"; "Disk full." has no colon and only loses
    // its period.
    std::string message = colon != std::string::npos ? text.substr(0, colon) : text;
    if (colon == std::string::npos && !message.empty() && message.back() == '.') message.pop_back();
    // substr(3) skips ".B ". std::stoi throws if no number follows, and a number listed twice
    // keeps its later message.
    errors[std::stoi(line.substr(3))] = message;
  }
  return errors;
}

TEST(ErrorCatalogue, ManualPageListsEveryErrorWithTheMessageShown) {
  const std::map<int, std::string> manual = ManualPageErrors();
  std::map<int, std::string> catalogue;
  for (const CatalogueEntry& entry : kCatalogue) catalogue[entry.number] = std::string(ErrorMessage(entry.number));
  // Comparing whole maps catches an entry missing on either side as well as a differing message.
  EXPECT_EQ(manual, catalogue);
}

TEST(ErrorCatalogue, NumbersAscendAndOnlyInputPastEndHasNoText) {
  int previous = 0;
  for (const CatalogueEntry& entry : kCatalogue) {
    // Strictly greater, so duplicates fail too, and the start at 0 makes the first number
    // positive.
    EXPECT_GT(entry.number, previous);
    previous = entry.number;
    // Compares two truth values: a missing text anywhere else fails, and so does a text on
    // kInputPastEnd.
    EXPECT_EQ(entry.message.empty(), entry.number == err::kInputPastEnd) << entry.number;
  }
}

// The fatal report tells the failing call by its site: no two may be equal,
// and none may be the unset site that stands for "the caller's".
TEST(ErrorCatalogue, EverySiteIsDistinctAndSaysWhatItGuards) {
  std::set<std::pair<uint16_t, uint16_t>> seen;
  std::set<uint16_t> segments;
  for (const SiteEntry& entry : kSites) {
    EXPECT_FALSE(entry.site.unset()) << entry.name;
    // insert reports false when the pair is already there. The same offset in two different
    // segments is allowed.
    EXPECT_TRUE(seen.insert({entry.site.segment, entry.site.offset}).second) << entry.module << " " << entry.name;
    EXPECT_FALSE(entry.guards.empty()) << entry.name;
    segments.insert(entry.site.segment);
  }
  EXPECT_EQ(segments.size(), 3u);  // driver, input, worksheet
}

TEST(AsciiUpper, OnlyTheLettersAToZ) {
  // -1 fits only the int overload, so the two character overloads are tried from 0 up.
  for (int c = -1; c < 256; ++c) {
    const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
    EXPECT_EQ(AsciiUpper(c), expected) << c;
    if (c >= 0) {
      EXPECT_EQ(AsciiUpper(static_cast<unsigned char>(c)), static_cast<unsigned char>(expected)) << c;
      EXPECT_EQ(AsciiUpper(static_cast<char>(c)), static_cast<char>(expected)) << c;
    }
    EXPECT_EQ(IsAsciiDigit(c), c >= '0' && c <= '9') << c;
  }
}

TEST(Int16, WrapsAroundAtBothEnds) {
  struct Case {
    int16_t value;
    int delta;
    int16_t sum;
  };
  // 32767 + 1 is 32768, which less 65536 is -32768. A delta of 65536 is a full turn and changes
  // nothing.
  const Case cases[] = {
      {32767, 1, -32768}, {-32768, -1, 32767}, {0, -1, -1}, {100, 5, 105}, {-1, 1, 0}, {32767, 65536, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapAdd(c.value, c.delta), c.sum) << c.value << " + " << c.delta;
  EXPECT_EQ(Wrap16(65535), -1);
  EXPECT_EQ(Wrap16(32768), -32768);
  // Only the low 16 bits remain, so the leading 1 is dropped.
  EXPECT_EQ(Wrap16(0x12345), 0x2345);
  EXPECT_EQ(Wrap16(-65537), -1);
}

}  // namespace
}  // namespace celljet
