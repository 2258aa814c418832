#include "driver/entry.h"

#include <new>

#include "core/error_catalogue.h"
#include "core/error_line.h"
#include "driver/command_tail.h"
#include "driver/information.h"
#include "driver/program.h"

namespace celljet::driver {

std::string WithLineEnds(std::string_view text, std::string_view lineEnd) {
  if (lineEnd == "\n") return std::string(text);
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      lines += lineEnd;
    } else {
      lines += text[i];
    }
  }
  return lines;
}

namespace {

// One of the program's texts on standard output: 0 when it got there, else
// 1 after the reason on standard error, as cat and the other careful tools
// give it: "celljet: write error: No space left on device".
int Print(System& system, const SystemFacts& facts, std::string_view text) {
  const std::string reason = system.WriteOutput(WithLineEnds(text, facts.lineEnd));
  if (reason.empty()) return 0;
  system.WriteError("celljet: write error: " + Printable(reason) + "\n");
  return 1;
}

int Run(System& system, std::span<const std::string_view> args) {
  const SystemFacts facts = system.Facts();
  // --help and --version touch no file and leave the screen alone.
  switch (RequestedInformation(args)) {
    case InformationRequest::kHelp:
      return Print(system, facts, facts.shell == Shell::kCmd ? WindowsHelpText() : HelpText());
    case InformationRequest::kVersion: return Print(system, facts, VersionText());
    case InformationRequest::kNone: break;
  }
  // --guess FILE reads the text file only, and leaves the screen alone.
  if (IsGuessRequest(args)) {
    const GuessOutcome guess = Guess(system.Files(), args[1], facts.shell);
    const int printed = Print(system, facts, guess.standardOutput);
    system.WriteError(guess.standardError);
    return guess.exitStatus != 0 ? guess.exitStatus : printed;
  }

  system.PrepareConversion();
  const std::optional<std::string> raw = system.RawTail();
  const std::string tail = raw ? *raw : JoinArguments(args);
  // Words that look like a format code but set none are named before the
  // run's own warnings.
  const std::string formatWarnings = UnsetFormatWarnings(FormCommandTail(tail, facts.names.leadBytes).typed);

  auto console = system.MakeConsole();
  auto keys = system.MakeKeyReader();
  Program program({system.Files(), *console, keys.get(), facts.names});
  const Outcome outcome = program.Run(tail);
  console->Finish();  // leaves the terminal as the screen model says

  // Warnings and the error line come after all screen work.
  system.WriteError(formatWarnings);
  system.WriteError(outcome.standardError);
  // No room was left for the line: the error by its number.
  if (outcome.firstError != 0 && outcome.standardError.empty()) {
    system.WriteError(FixedErrorLine(outcome.firstError).View());
  }
  return outcome.exitStatus;
}

}  // namespace

int Enter(System& system, std::span<const std::string_view> args) noexcept {
  try {
    return Run(system, args);
  } catch (const std::bad_alloc&) {
    // Memory ran out before the run or at its very end; the worksheet's name
    // and the terminal are already handed back by then.
    system.WriteError(FixedErrorLine(err::kOutOfStringSpace).View());
  } catch (...) {
    system.WriteError("celljet: Unprintable error\n");
  }
  return 1;
}

}  // namespace celljet::driver
