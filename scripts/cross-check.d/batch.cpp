// batch: writes a cmd.exe batch file that runs celljet for a list of cases
// the way a user types it at the cmd prompt.  Each case's arguments (the
// file "args", NUL-separated) become the command tail by the same joining
// rule as on POSIX (driver/command_tail.h), and that tail is typed after the
// program name with only the escapes cmd itself needs: %% for %, and a caret
// before & | < > ^ outside double quotes.
//
//   batch CASES OUT Z_OUT -- CASE...
//
// CASES holds the cases, OUT the results (as this system names it), Z_OUT the
// same folder as Windows names it.  For every case the batch file changes to
// Z_OUT\CASE\dir, runs the case with standard input from NUL and standard
// output and error to Z_OUT\CASE\stdout and stderr, and writes the exit status
// to Z_OUT\CASE\status.  The command line stands alone in a subroutine, so
// that a quote it leaves open cannot swallow the redirections.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_tail.h"

namespace {

std::string Typed(std::string_view tail) {
  std::string out;
  bool quoted = false;
  for (const char c : tail) {
    if (c == '"') quoted = !quoted;
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>' || c == '^')) out += '^';
    out += c;
  }
  return out;
}

std::vector<std::string> ReadArgs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (const char c : bytes) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[4]) != "--") {
    std::fprintf(stderr, "usage: batch CASES OUT Z_OUT -- CASE...\n");
    return 2;
  }
  const std::string cases = argv[1];
  const std::string zout = argv[3];
  std::string calls = "@echo off\r\n";
  std::string bodies;
  for (int i = 5; i < argc; ++i) {
    const std::string name = argv[i];
    const std::vector<std::string> args = ReadArgs(cases + "/" + name + "/args");
    std::vector<std::string_view> views(args.begin(), args.end());
    const std::string tail = celljet::driver::JoinArguments(views);
    if (tail.find_first_of("\r\n") != std::string::npos) {
      std::fprintf(stderr, "batch: %s: a line end cannot be typed\n", name.c_str());
      return 1;
    }
    const std::string result = zout + "\\" + name;
    const std::string label = ":c" + std::to_string(i);
    calls += "cd /d " + result + "\\dir\r\n";
    calls += "call " + label + " <NUL >" + result + "\\stdout 2>" + result + "\\stderr\r\n";
    calls += ">" + result + "\\status echo %errorlevel%\r\n";
    bodies += label + "\r\n";
    bodies += "celljet " + Typed(tail) + "\r\n";
    bodies += "exit /b %errorlevel%\r\n";
  }
  calls += "goto :eof\r\n";
  std::fwrite(calls.data(), 1, calls.size(), stdout);
  std::fwrite(bodies.data(), 1, bodies.size(), stdout);
  return 0;
}
