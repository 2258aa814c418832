#include "console/ecma48_renderer.h"

#include <algorithm>

namespace celljet::console {

Ecma48Renderer::Ecma48Renderer(std::unique_ptr<OutputSink> sink) : sink_(std::move(sink)) {}

void Ecma48Renderer::MoveTo(int row, int column) {
  out_ += "\x1b[";
  out_ += std::to_string(row);
  out_ += ';';
  out_ += std::to_string(column);
  out_ += 'H';
}

void Ecma48Renderer::Send() {
  sink_->Write(out_);
  out_.clear();
}

void Ecma48Renderer::Begin(WindowSize window, int textRows) {
  windowColumns_ = window.columns;
  out_ += "\x1b[0;37;40m";  // light grey on black, also for every erased cell
  if (textRows >= 2) {
    out_ += "\x1b[1;";
    out_ += std::to_string(textRows);
    out_ += 'r';
  }
}

void Ecma48Renderer::ShownForm(std::string& text) const {
  std::replace_if(
      text.begin(), text.end(),
      [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code < 32 || code > 126;
      },
      '?');
}

void Ecma48Renderer::ScrollUp(int textRows, int count) {
  // The terminal scrolls its region as a line feed on its last row does.
  MoveTo(textRows, 1);
  out_.append(static_cast<std::size_t>(count), '\n');
}

void Ecma48Renderer::DrawRow(int row, std::string_view text) {
  MoveTo(row, 1);
  const std::size_t end = text.find_last_not_of(' ');
  const std::size_t used = end == std::string_view::npos ? 0 : end + 1;
  out_.append(text.substr(0, used));
  // The erase also blanks whatever a window wider than the screen shows
  // right of it.  A row written up to the window's last column needs none
  // (and one there would hit that column while the terminal waits to wrap).
  if (used < static_cast<std::size_t>(windowColumns_)) out_ += "\x1b[K";
}

void Ecma48Renderer::PlaceCursor(int row, int column) {
  MoveTo(row, column);
  Send();
}

bool Ecma48Renderer::HandBack(int row, int column) {
  out_ += "\x1b[r\x1b[0m";
  MoveTo(row, column);
  Send();
  return true;
}

}  // namespace celljet::console
