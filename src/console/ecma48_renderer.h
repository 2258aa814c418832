// A terminal driven by ECMA-48 control sequences (the VT100 family: every
// terminal emulator of a POSIX system).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/renderer.h"

namespace celljet::console {

// Each refresh goes to the sink as one write.  The text area is the
// terminal's scrolling region, so that nothing ever scrolls the window's last
// row; every cell is drawn light grey on black, and only printable ASCII is
// sent, so that every byte stays one cell and no stray control code can move
// the cursor.
class Ecma48Renderer final : public Renderer {
 public:
  explicit Ecma48Renderer(std::unique_ptr<OutputSink> sink);

  void Begin(WindowSize window, int textRows) override;
  void ShownForm(std::string& text) const override;
  void ScrollUp(int textRows, int count) override;
  void DrawRow(int row, std::string_view text) override;
  void PlaceCursor(int row, int column) override;
  // Whole-window scrolling and default attributes again.
  bool HandBack(int row, int column) override;

 private:
  void MoveTo(int row, int column);
  void Send();

  std::unique_ptr<OutputSink> sink_;
  int windowColumns_ = 0;
  std::string out_;  // the refresh being gathered
};

}  // namespace celljet::console
