#include "console/model_console.h"

#include "console/integer_text.h"
#include "console/virtual_console.h"
#include "core/error_catalogue.h"

namespace celljet::console {

ModelConsole::ModelConsole(int width, int rows, bool onScreen)
    : screen_(width, rows), onScreen_(onScreen) {}

void ModelConsole::ClearScreen() {
  screen_.Clear();
  Changed();
}

inline void ModelConsole::Place(int16_t row, int16_t column) {
  if (!screen_.Accepts(row, column)) celljet::RaiseError(celljet::err::kIllegalFunctionCall);
  screen_.Place(row, column);
  Changed();
}

void ModelConsole::PlaceCursor(int16_t row, int16_t column) { Place(row, column); }

void ModelConsole::ShowTextSlowly(std::string_view text, bool lineEnd) {
  if (onScreen_) {
    screen_.Show(text);
    if (lineEnd) screen_.LineEnd();
    Changed();
    return;
  }
  stream_.Show(text, streamBytes_);
  if (lineEnd) stream_.LineEnd(streamBytes_);
  StreamAdded();
}

// A redirected run shows every line's texts here: a text that fits on the
// stream's line is copied whole into room the buffer already has.
void ModelConsole::ShowText(std::string_view text) {
  const std::size_t n = text.size();
  if (onScreen_ && screen_.ShowFitting(text)) return Changed();
  if (onScreen_ || n == 0 || !stream_.Fits(n) || !streamBytes_.HasRoom(n)) return ShowTextSlowly(text, false);
  stream_.Advance(n);
  streamBytes_.Put(text);
  StreamAdded();
}

void ModelConsole::ShowLine(std::string_view text) {
  const std::size_t n = text.size();
  if (onScreen_ && screen_.ShowFitting(text)) {
    screen_.LineEnd();
    return Changed();
  }
  if (onScreen_ || !stream_.Fits(n) || !streamBytes_.HasRoom(n + 2)) return ShowTextSlowly(text, true);
  streamBytes_.Put(text);
  streamBytes_.PutLineEnd();
  stream_.LineEnded();
  StreamAdded();
}

void ModelConsole::ShowInteger(int16_t value) { ModelConsole::ShowText(IntegerText(value).View()); }

// Texts that together fit on the rest of the line fit one by one: none of
// them meets the fit rule or runs on, so they go in as one run.
void ModelConsole::ShowTexts(std::span<const std::string_view> texts, bool lineEnd) {
  std::size_t total = 0;
  for (const std::string_view text : texts) total += text.size();
  if (!onScreen_ && stream_.Fits(total) && streamBytes_.HasRoom(total + 2)) {
    streamBytes_.PutAll(texts, total);
    stream_.Advance(total);
    if (lineEnd) {
      streamBytes_.PutLineEnd();
      stream_.LineEnded();
    }
    StreamAdded();
    return;
  }
  if (onScreen_ && screen_.Fits(total)) {
    for (const std::string_view text : texts) screen_.ShowFitting(text);
    if (lineEnd) screen_.LineEnd();
    Changed();
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (lineEnd && i + 1 == texts.size()) {
      ModelConsole::ShowLine(texts[i]);
    } else {
      ModelConsole::ShowText(texts[i]);
    }
  }
}

// The first line fits from the stream's column, every other one from column
// 1.
inline bool ModelConsole::StreamTakesWhole(const Display& display) const {
  const ConsoleState& screen = screen_.State();
  return display.placedInside && display.lastRow <= screen.rows && display.lastColumn <= screen.width &&
         stream_.FitsOnALine(display.longest) && stream_.Fits(display.lines.front().joined.size()) &&
         streamBytes_.HasRoom(display.streamBytes.size());
}

// A display shown after every line of a run, in one piece where every line
// would be: on the screen, each placement accepted and each line's texts
// fitting on the rest of its row together (so that none meets the fit rule
// or runs on) above the text area's last row (so that the line end moves one
// row down and scrolls nothing); in the stream, each placement accepted and
// each line's texts fitting on the stream's line together, each line ending
// where the next begins.  Of the stream's placements only the last one is
// left on the screen.  The change is the one the release of the hold would
// carry on, and in the stream a full block is handed on once, after the
// whole display.
void ModelConsole::ShowLines(const Display& display) {
  if (onScreen_) return ShowLinesOnScreen(display);
  if (!StreamTakesWhole(display)) return ShowLinesOneByOne(display.lines);
  screen_.Place(display.lines.back().row, display.lines.back().column);
  streamBytes_.Put(display.streamBytes);
  stream_.LineEnded();
  StreamAdded();
  Changed();
}

void ModelConsole::ShowLinesOnScreen(const Display& display) {
  if (!ScreenTakesWhole(display)) return ShowLinesOneByOne(display.lines);
  for (const DisplayLine& line : display.lines) screen_.ShowFittingAt(line.row, line.column, line.joined);
  screen_.Place(display.lines.back().row + 1, 1);
  Changed();
}

// No line is longer than the rest of the row from the rightmost placement.
bool ModelConsole::ScreenTakesWhole(const Display& display) const {
  const ConsoleState& screen = screen_.State();
  return display.placedInside && display.lastRow < screen.TextRows() && display.lastColumn <= screen.width &&
         display.longest <= static_cast<std::size_t>(screen.FullRowColumn() - display.lastColumn);
}

// Each line's joined text is copied at once where it fits, the way ShowTexts
// would copy its pieces.  The hold is the one of HoldRefresh and
// ReleaseRefresh, taken and released without the calls.
void ModelConsole::ShowLinesOneByOne(std::span<const DisplayLine> lines) {
  struct Hold {
    explicit Hold(ModelConsole& console) : console_(console) { ++console_.holds_; }
    ~Hold() { console_.ModelConsole::ReleaseRefresh(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ModelConsole& console_;
  };
  const Hold hold(*this);
  for (const DisplayLine& line : lines) {
    Place(line.row, line.column);
    const std::size_t n = line.joined.size();
    if (!onScreen_) {
      if (stream_.Fits(n) && streamBytes_.HasRoom(n + kStreamLineEnd.size())) {
        streamBytes_.Put(line.joined);
        streamBytes_.PutLineEnd();
        stream_.LineEnded();
        StreamAdded();
        continue;
      }
    } else if (screen_.ShowFitting(line.joined)) {
      screen_.LineEnd();
      Changed();
      continue;
    }
    ModelConsole::ShowTexts(line.texts, true);
  }
}

void ModelConsole::WriteDirect(std::string_view bytes) {
  if (!onScreen_) {
    stream_.Direct(bytes, streamBytes_);
    StreamAdded();
    return;
  }
  screen_.Direct(bytes);
  Changed();
}

std::vector<std::string> VirtualConsole::Rows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= State().rows; ++r) rows.push_back(Row(r));
  return rows;
}

}  // namespace celljet::console
