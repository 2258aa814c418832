// corpus: writes a deterministic set of random conversions for the
// cross-architecture check. Each case is a folder holding one text file and
// the file "args": the program's arguments, each ended by a NUL byte (the
// text file's name first).
//
//   corpus SEED COUNT OUTDIR
//
// The same seed gives the same bytes on every machine: the generator uses
// std::mt19937_64 (its output sequence is fixed by the standard) and no
// standard distribution (their algorithms are left to each library).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  // A value in 0 .. n-1 (n > 0); the bias of the modulo is irrelevant here.
  uint64_t Below(uint64_t n) { return engine_() % n; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  char Digit() { return static_cast<char>('0' + Below(10)); }

 private:
  std::mt19937_64 engine_;
};

// Numeric texts that sit on the edges of the conversion: the overflow
// threshold, the subnormal range and its lower end, the smallest normal
// value, products that land on a midpoint, 18 and more digits, the scan
// limit, the type marks and the radix forms. These convert:
constexpr std::string_view kEdgeTexts[] = {
    "1.7976931348623158e308",   "1.7976931348623157e308",  "1.79769313486231580e308",
    "1.797693134862315807e308", "-1.7976931348623158E308", "17976931348623158D292",
    "0.17976931348623158e309",  "1.7976931348623158e+308", "1E308",
    "1E-400",                   "-1E-400",                 "4.9e-324",
    "4.9E-324",                 "-4.9e-324",               "4.94065645841246544e-324",
    "2.4703282292062327e-324",  "2.4703282292062328e-324", "2.5e-324",
    "7.4e-324",                 "1e-320",                  "1D-323",
    "2.2250738585072014e-308",  "2.2250738585072011e-308", "2.2250738585072009e-308",
    "2.225073858507201e-308",   "2.2250738585072012e-308", "-2.2250738585072014E-308",
    "22250738585072014E-324",   "5.017401",                "-5.017401",
    "5017401E-6",               "0.1",                     "12.5",
    "99.99",                    "1234.50",                 "0.05",
    ".5",                       "1234567890123456789",     "123456789012345678",
    "12345678901234567890123",  "999999999999999999",      "9999999999999999999",
    "0.000000000000000000001",  "1 2 3",                   "- 5",
    "3 . 5",                    "+4",                      "1,234",
    "12-",                      "1.2.3",                   "-",
    "-0",                       "0E5",                     "1e3",
    "1D3",                      "2 Each",                  "1E",
    "5E-1",                     "12%",                     "40000&",
    "32767%",                   "-32768%",                 "2147483647&",
    "-2147483648&",             "12 %",                    "7#",
    "7.5!",                     "&H1F",                    "&h1f",
    "&HFFFF",                   "&HFFFF&",                 "&O17",
    "&17",                      "&H",                      "&",
    "&H 1",                     "&H-10",                   "&H8000",
    "&H7FFF",                   "&H10000",                 "&HFFFFFFFF",
    "&HFFFF%",                  "&H123456789",             "&O777777777777",
    "&o-7",                     "&9",                      "abc",
    "$5",                       ".",                       "",
    "1E-99999",                 "0.0000000000000000000000000000001E30",
    "100000000000000000000000000000000000000000E-60",
};

// These raise "Overflow" or "Type mismatch", which ends the conversion.
constexpr std::string_view kErrorTexts[] = {
    "1.7976931348623159e308", "1.797693134862315808e308", "1e309",       "1E400",
    "-1E400",                 "1E32767",                  "1E99999",     "12.5%",  "-",
    "40000%",                 "%",                        "1E2%",        "32768%",
    "-32769%",                "2147483648&",              "-2147483649&", "12.0%",
    "-%",                     "1E400%",                   "&H10000%",    "&H80000000&",
};

// A run of decimal digits, sometimes with blanks between them.
std::string Digits(Random& r, std::size_t count, bool blanks) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    s += r.Digit();
    if (blanks && r.Chance(8)) s += r.Pick({" ", "  ", "\t", "\n"});
  }
  return s;
}

std::string Ignored(Random& r) {
  if (!r.Chance(10)) return "";
  return std::string(r.Pick({" ", "\t", "\n", "  ", " \t"}));
}

// A decimal text in any form the grammar reads, and some it stops in. A
// number field becomes a number cell only when it starts (after its blanks)
// with a digit or a minus and a digit, so most texts start that way.
std::string DecimalText(Random& r, bool risky) {
  std::string s;
  if (r.Chance(40)) s += std::string(r.Below(4), ' ');
  if (r.Chance(30)) s += '-';
  if (r.Chance(4)) s += r.Pick({"+", " ", "\t", "\n"});  // these are labels
  const bool blanks = r.Chance(15);
  // Significand: lengths up to 25 digits, so 18 and more are common.
  const std::size_t lengths[] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 17, 18, 18, 19, 20, 22, 25};
  const std::size_t before = r.Chance(6) ? 0 : r.Pick(lengths);
  std::string intPart = Digits(r, before, blanks);
  if (r.Chance(12)) intPart.insert(0, std::string(r.Below(5) + 1, '0'));
  s += intPart;
  if (r.Chance(65)) {
    s += '.';
    s += Ignored(r);
    if (r.Chance(15)) s += std::string(r.Below(12) + 1, '0');
    s += Digits(r, r.Chance(8) ? 0 : r.Pick(lengths), blanks);
  }
  if (r.Chance(45)) {
    s += Ignored(r);
    s += r.Pick({"E", "e", "D", "d"});
    const uint64_t kind = r.Below(10);
    // Without errors wanted, large exponents are negative: at most 30
    // significand digits and a positive exponent below 270 stay in range.
    const bool negative = r.Chance(40) || (!risky && kind >= 5);
    if (negative) {
      s += '-';
    } else if (r.Chance(25)) {
      s += '+';
    }
    s += Ignored(r);
    if (kind < 5) {
      s += std::to_string(r.Below(40));
    } else if (kind < 8) {
      s += std::to_string(r.Below(risky ? 700 : 360));
    } else if (kind < 9) {
      s += std::to_string(290 + r.Below(60));  // at both ends of the range
    } else {
      s += Digits(r, r.Below(risky ? 7 : 3), false);
    }
  }
  if (risky && r.Chance(25)) s += r.Pick({"%", "&", "#", "!", "%", "&"});
  if (!risky && r.Chance(8)) s += r.Pick({"#", "!"});
  if (r.Chance(10)) s += r.Pick({"x", ".", "-", "+", "E", "$", ",5", " 7", "\x80", "\xff"});
  return s;
}

// A number of the form d.dddddd with few digits: the products of such
// short significands often fall on or near the midpoint of two doubles.
std::string ShortDecimal(Random& r) {
  std::string s;
  if (r.Chance(20)) s += '-';
  s += Digits(r, r.Below(3) + 1, false);
  s += '.';
  s += Digits(r, r.Below(8) + 1, false);
  if (r.Chance(30)) s += "E" + std::to_string(static_cast<int>(r.Below(60)) - 30);
  return s;
}

// A significand of 16 to 20 digits around the edges of the double range.
std::string NearLimit(Random& r, bool risky) {
  std::string s = r.Chance(20) ? "-" : "";
  switch (r.Below(4)) {
    case 0:
      s += "1.797693134862315";
      if (risky) {
        s += Digits(r, r.Below(5), false);
      } else {
        // Below the overflow threshold 1.7976931348623158079...e308.
        s += r.Pick({"", "7", "79", "8", "80", "807", "8079", "6", "5", "0"});
      }
      s += r.Pick({"e308", "E308", "D308", "e+308"});
      break;
    case 1:
      s += "2.225073858507201";
      s += Digits(r, r.Below(5), false);
      s += "e-308";
      break;
    case 2:
      s += r.Pick({"4.9", "4.94065645841246", "2.47032822920623", "9.88131291682493", "1.4821969375237"});
      s += Digits(r, r.Below(5), false);
      s += r.Pick({"e-324", "E-324", "e-323"});
      break;
    default:
      s += Digits(r, 1, false);
      s += '.';
      s += Digits(r, 15 + r.Below(6), false);
      s += "e" + std::to_string(r.Chance(50) ? 300 + static_cast<int>(r.Below(risky ? 12 : 8))
                                               : -300 - static_cast<int>(r.Below(25)));
      break;
  }
  return s;
}

std::string RadixText(Random& r, bool risky) {
  std::string s = "&";
  const bool hex = r.Chance(60);
  if (hex) {
    s += r.Pick({"H", "h"});
  } else if (r.Chance(70)) {
    s += r.Pick({"O", "o"});
  }
  if (r.Chance(15)) s += r.Pick({"-", "+"});
  const std::size_t count = r.Below(12);
  for (std::size_t i = 0; i < count; ++i) {
    s += hex ? "0123456789ABCDEFabcdef"[r.Below(22)] : static_cast<char>('0' + r.Below(8));
  }
  if (risky && r.Chance(35)) s += r.Pick({"%", "&", "#", "!", " 1", "G", "8"});
  if (!risky && r.Chance(20)) s += r.Pick({"#", "!", " 1", "G", "8"});
  return s;
}

std::string NumberText(Random& r, bool risky) {
  const uint64_t kind = r.Below(100);
  if (risky && kind < 3) return std::string(r.Pick(kErrorTexts));
  if (kind < 20) return std::string(r.Pick(kEdgeTexts));
  if (kind < 65) return DecimalText(r, risky);
  if (kind < 80) return ShortDecimal(r);
  if (kind < 95) return NearLimit(r, risky);
  return RadixText(r, risky);  // a label in a field; widths read these forms
}

// Label bytes: printable text, bytes from 80h up and now and then a NUL or
// a line feed (both belong to the line).
std::string LabelText(Random& r, std::size_t length) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    const uint64_t kind = r.Below(100);
    if (kind < 60) {
      s += static_cast<char>(' ' + r.Below(95));
    } else if (kind < 88) {
      s += static_cast<char>(0x80 + r.Below(128));
    } else if (kind < 94) {
      s += ' ';
    } else if (kind < 97) {
      s += '\0';
    } else {
      s += static_cast<char>(r.Below(32));  // control bytes; CR ends the line early
    }
  }
  return s;
}

struct Spec {
  bool number;
  std::string widthText;  // as typed
  int width;              // the field width the line generator fills
  std::string format;     // for number specifications: "" or the quoted text with its quotes
};

std::string WidthText(Random& r, int width, bool risky) {
  const uint64_t kind = r.Below(risky ? 100 : 94);
  if (kind < 76) return std::to_string(width);
  if (kind < 82) return std::to_string(width) + r.Pick({".5", ".4999", ".5001", ".25", ".75"});
  if (kind < 85) return r.Pick({"2.5", "1.5", "6.5", "7.5", "0.5", ".5", "-0.4", "8.5"});
  if (kind < 88) return std::to_string(width) + r.Pick({"E0", "0E-1", "D0", " 2"});
  if (kind < 90) {  // the radix forms
    char text[16];
    std::snprintf(text, sizeof text, r.Pick({"&H%X", "&h%x", "&O%o", "&%o", "&H%04X"}), static_cast<unsigned>(width));
    return text;
  }
  if (kind < 92) return r.Pick({"", "0", "00", "abc", "5%", "&H1F"});
  if (kind < 94) return "0" + std::to_string(width) + r.Pick({"", "N5", "L5", "\"C2\"", "x"});
  // Widths that raise errors: negative, beyond a column width, beyond 16 bits.
  return r.Pick({"-1", "-7.5", "-0.5", "&HFFFF", "256", "300", "32767", "32768", "70000", "1E5", "1E400", "5.5%", "%"});
}

std::string FormatText(Random& r, bool risky) {
  const uint64_t kind = r.Below(100);
  if (kind < 35) return "";
  std::string code;
  if (kind < 85) {
    code = std::string(r.Pick({"C", "F", "P", "c", "f", "p"})) + r.Digit();
  } else {
    code = r.Pick({"G", "C", "F12", "CX", "", "F 2", "C&", "D3", "P10", "F.", "C-"});
    if (risky && r.Chance(30)) code = "P%";  // the count of places is a type mismatch
  }
  if (r.Chance(5)) return "\"" + code;  // no closing quote
  return "\"" + code + "\"";
}

std::vector<Spec> MakeSpecs(Random& r, bool numeric, bool risky) {
  std::vector<Spec> specs;
  const std::size_t count = 1 + r.Below(numeric ? 5 : 8);
  for (std::size_t i = 0; i < count; ++i) {
    Spec s;
    s.number = numeric ? r.Chance(85) : r.Chance(50);
    int width = static_cast<int>(r.Below(numeric && s.number ? 34 : 20));
    if (s.number && numeric) width = r.Chance(8) ? 255 : 6 + width;
    s.width = width;
    s.widthText = WidthText(r, width, risky);
    if (s.number) s.format = FormatText(r, risky);
    specs.push_back(s);
  }
  return specs;
}

// The arguments after the file name: one argument for the whole list, or
// one per specification with a format code as its own word (with or without
// its quotes, as a shell leaves it), or split at every blank.
std::vector<std::string> SpecArgs(Random& r, const std::vector<Spec>& specs) {
  std::vector<std::string> words;
  for (const Spec& s : specs) {
    std::string letter = s.number ? (r.Chance(80) ? "N" : "n") : (r.Chance(80) ? "L" : "l");
    words.push_back(letter + s.widthText);
    if (!s.format.empty()) {
      std::string format = s.format;
      if (r.Chance(30) && format.size() > 2 && format.back() == '"') format = format.substr(1, format.size() - 2);
      words.push_back(format);
    }
    if (r.Chance(3)) words.push_back(r.Pick({"X7", "7", "\"", "Q"}));
  }
  const uint64_t style = r.Below(10);
  if (style < 3) {
    std::string all;
    for (const std::string& w : words) all += (all.empty() ? "" : std::string(r.Chance(10) ? "  " : " ")) + w;
    if (r.Chance(10)) all += ' ';
    return {all};
  }
  return words;
}

// The text of a field of the given width. An over-long text is cut, or (in
// the cases that may raise errors) now and then runs into the next field,
// where its tail forms new texts such as exponents beyond the range.
std::string Fit(Random& r, std::string text, int width, bool risky) {
  if (width <= 0) return "";
  const auto w = static_cast<std::size_t>(width);
  if (text.size() > w) {
    if (risky && r.Chance(30)) return text;
    text.resize(w);
    // A cut that leaves a lone minus sign ends the conversion.
    if (!risky && text.find_first_not_of(' ') != std::string::npos &&
        text.substr(text.find_first_not_of(' ')) == "-") {
      text.back() = '0';
    }
    return text;
  }
  const std::size_t pad = w - text.size();
  if (r.Chance(60)) return std::string(pad, ' ') + text;  // right-aligned, as reports print numbers
  return text + std::string(pad, ' ');
}

std::string LineEnd(Random& r) {
  const uint64_t kind = r.Below(100);
  if (kind < 70) return "\r\n";
  if (kind < 85) return "\r";
  if (kind < 90) return "\n";      // no line end: the LF is part of the line
  if (kind < 94) return "\r\r\n";  // an empty line between
  if (kind < 97) return "\n\r";
  return std::string("\0\r\n", 3);
}

std::string TextFile(Random& r, const std::vector<Spec>& specs, bool numeric, bool risky) {
  std::string text;
  const std::size_t lines = r.Chance(5) ? 0 : 1 + r.Below(numeric ? 24 : 12);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    if (r.Chance(7)) {
      line = LabelText(r, r.Below(6));  // a short line
    } else {
      for (const Spec& s : specs) {
        if (s.number && !(!numeric && r.Chance(30))) {
          line += Fit(r, r.Chance(6) ? "" : NumberText(r, risky), s.width, risky);
        } else {
          line += Fit(r, LabelText(r, r.Below(static_cast<uint64_t>(s.width) + 2)), s.width, risky);
        }
      }
      if (r.Chance(10)) line += LabelText(r, r.Below(10));
    }
    text += line;
    text += LineEnd(r);
  }
  if (r.Chance(8)) {
    text += '\x1a';  // input ends here; the rest is never read
    text += "999 after the end\r\n";
  }
  if (r.Chance(5) && !text.empty()) text.pop_back();  // no line end on the last line
  return text;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "corpus: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

constexpr const char* kNames[] = {"T.TXT", "t.txt", "Data.Txt", "NOEXT", "a.b.txt", "IN.DAT", "x"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: corpus SEED COUNT OUTDIR\n");
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  const long count = std::strtol(argv[2], nullptr, 10);
  const fs::path root = argv[3];
  Random r(seed);
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "g%05ld", i);
    const fs::path dir = root / name;
    fs::create_directories(dir / "in");
    // Three cases in four are number-heavy; the rest mix labels and numbers.
    // An error ends the conversion, so only one case in four gets texts and
    // widths that raise errors; the others convert all their lines.
    const bool numeric = r.Below(4) != 0;
    const bool risky = r.Below(4) == 0;
    const std::vector<Spec> specs = MakeSpecs(r, numeric, risky);
    const std::string file = r.Chance(70) ? "T.TXT" : r.Pick(kNames);
    WriteBytes(dir / "in" / file, TextFile(r, specs, numeric, risky));
    std::string args = file + '\0';
    for (const std::string& a : SpecArgs(r, specs)) args += a + '\0';
    WriteBytes(dir / "args", args);
    WriteBytes(dir / "mode", risky ? "errors\n" : "no errors\n");
  }
  return 0;
}
