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

void ModelConsole::PlaceCursor(int16_t row, int16_t column) {
  if (!screen_.Accepts(row, column)) celljet::RaiseError(celljet::err::kIllegalFunctionCall);
  screen_.Place(row, column);
  Changed();
}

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
