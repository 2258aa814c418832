// A screen of character cells reached through whole-cell operations (the
// Windows console API: cells written with their attribute, a rectangle
// scrolled, the cursor placed).  The back end proper only carries these
// operations to its device.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "console/renderer.h"

namespace celljet::console {

// Light grey on black: every character shown and every cell blanked.
inline constexpr uint16_t kScreenAttribute = 0x07;

// The cells of a console window.  Rows and columns are 0-based and relative
// to the window's top left cell.
class CellDevice {
 public:
  virtual ~CellDevice() = default;
  // Row `row`, columns 0 .. width - 1: the characters of `text` (at most
  // `width`), then blanks, all with `attribute`.
  virtual void WriteRow(int row, std::string_view text, int width, uint16_t attribute) = 0;
  // Rows top .. bottom, columns 0 .. width - 1, move up by `count` rows; the
  // rows that come in at the bottom are blanks with `attribute`.  Nothing
  // outside the rectangle changes.
  virtual void ScrollUp(int top, int bottom, int count, int width, uint16_t attribute) = 0;
  virtual void PlaceCursor(int row, int column) = 0;
};

// Draws on a cell device: every row across the whole window width in
// kScreenAttribute, a scroll as one scroll of the text area's rectangle.
// The bytes are the device's to show.
class CellRenderer final : public Renderer {
 public:
  explicit CellRenderer(std::unique_ptr<CellDevice> device);

  void Begin(WindowSize window, int textRows) override;
  void ScrollUp(int textRows, int count) override;
  void DrawRow(int row, std::string_view text) override;
  void PlaceCursor(int row, int column) override;
  // The cells keep what they show: nothing to hand back.
  bool HandBack(int row, int column) override;

 private:
  std::unique_ptr<CellDevice> device_;
  int windowColumns_ = 0;
};

}  // namespace celljet::console
