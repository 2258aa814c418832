#include "console/console.h"

namespace celljet::console {

ModelConsole::ModelConsole(int width, int rows, bool onScreen)
    : screen_(width, rows), onScreen_(onScreen) {}

void ModelConsole::ClearScreen() {
  screen_.Clear();
  ScreenChanged();
}

void ModelConsole::PlaceCursor(int16_t row, int16_t column) {
  if (!screen_.Accepts(row, column)) celljet::RaiseError(celljet::err::kIllegalFunctionCall);
  screen_.Place(row, column);
  ScreenChanged();
}

void ModelConsole::ToStream(std::string_view text, bool lineEnd) {
  std::string bytes;
  stream_.Show(text, bytes);
  if (lineEnd) stream_.LineEnd(bytes);
  StreamOut(bytes);
}

void ModelConsole::ShowText(std::string_view text) {
  if (!onScreen_) return ToStream(text, false);
  screen_.Show(text);
  ScreenChanged();
}

void ModelConsole::ShowLine(std::string_view text) {
  if (!onScreen_) return ToStream(text, true);
  screen_.Show(text);
  screen_.LineEnd();
  ScreenChanged();
}

void ModelConsole::ShowInteger(int16_t value) { ShowText(IntegerText(value)); }

void ModelConsole::WriteDirect(std::string_view bytes) {
  if (!onScreen_) {
    std::string out;
    stream_.Direct(bytes, out);
    StreamOut(out);
    return;
  }
  screen_.Direct(bytes);
  ScreenChanged();
}

std::vector<std::string> VirtualConsole::Rows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= State().rows; ++r) rows.push_back(Row(r));
  return rows;
}

}  // namespace celljet::console
