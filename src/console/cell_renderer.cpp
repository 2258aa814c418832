/*
 * Passes the renderer's 1-based rows and columns to a 0-based cell device; Begin must come first,
 * since it sets the width used for drawing and scrolling.
 */
#include "console/cell_renderer.h"

namespace celljet::console {

CellRenderer::CellRenderer(std::unique_ptr<CellDevice> device) : device_(std::move(device)) {}

void CellRenderer::Begin(WindowSize window, int textRows) {
  static_cast<void>(textRows);
  windowColumns_ = window.columns;
}

void CellRenderer::ScrollUp(int textRows, int count) {
  // With 24 text rows the rectangle is rows 0 to 23.
  device_->ScrollUp(0, textRows - 1, count, windowColumns_, kScreenAttribute);
}

void CellRenderer::DrawRow(int row, std::string_view text) {
  device_->WriteRow(row - 1, text, windowColumns_, kScreenAttribute);
}

void CellRenderer::PlaceCursor(int row, int column) { device_->PlaceCursor(row - 1, column - 1); }

bool CellRenderer::HandBack(int row, int column) {
  static_cast<void>(row), static_cast<void>(column);
  return false;
}

}  // namespace celljet::console
