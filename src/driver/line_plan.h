// The line plan: for lines longer than the command tail, the walk through
// the specification list that the first such line took, noted as it went
// and replayed for the others.
//
// The walk depends on the line only by the line's length (the lengthening,
// the bound of a label's width scan).  For every line longer than the
// command tail it is the same walk, with the same width texts, widths, field
// starts and format texts: these pure results of the command tail are noted
// on the first such line and taken from here for the others, whose fields
// are then cut and written at once.  Everything that depends on the line's
// contents (blank tests, number values, the writes and their failures)
// happens as on the walk, in the same order and at the same sites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/cells.h"
#include "driver/conversion_state.h"

namespace celljet::driver {

class LinePlan {
 public:
  explicit LinePlan(ConversionState& state) : s_(state) {}
  LinePlan(const LinePlan&) = delete;
  LinePlan& operator=(const LinePlan&) = delete;

  // A line longer than the command tail is never lengthened (every
  // specification's letter lies inside the tail), and a label's width scan
  // always ends at a blank of the tail or runs past the tail's end, whatever
  // the length.  Past 32765 characters the run past the end would move the
  // cursor beyond 32767.
  bool Fits(std::size_t lineLength) const {
    return lineLength > s_.commandTail.size() && lineLength <= 32765;
  }
  // The plan has been noted: a line that fits it is replayed.
  bool Ready() const { return ready_; }
  bool Recording() const { return recording_; }

  // Recording, for the walk of the first line that fits.
  void StartRecording();
  // Notes a specification whose field has just been cut, at fieldStart.
  void Note(bool number, int16_t column, int16_t width, std::string_view format);
  // The walk of the recorded line is done: the list is exhausted.
  void FinishRecording();

  // The line's cells, by the plan.  The walk's cursor (fieldStart,
  // columnNumber, widthIndex) is not moved along: nothing reads it before
  // the next row's reset, and an error on the way ends the row loop.
  [[gnu::always_inline]] void Replay(std::string_view line) {
    ++replayed_;
    if (columnsHaveWidth_) {
      ReplayCells<true>(line);
    } else {
      ReplayCells<false>(line);
      NoteColumnWidths();
    }
    s_.site = lastSite_;
  }
  // Lines whose cells were written by the plan.
  int Replayed() const { return replayed_; }

 private:
  struct PlannedSpec {
    bool number = false;
    int16_t column = 0;     // the worksheet column (widthIndex of a number)
    int16_t width = 0;      // at least 0
    std::size_t start = 0;  // the field's offset in the line, fieldStart - 1
    NumberFormat format;    // a number's
  };
  template <bool kHasWidth>
  [[gnu::always_inline]] void ReplayCells(std::string_view line) {
    // Most lines hold every field whole: their fields are cut without a
    // test of each against the line's end.
    if (line.size() >= reach_) {
      for (PlannedSpec& spec : specs_) {
        ReplayCell<kHasWidth>(spec, std::string_view(line.data() + spec.start, static_cast<std::size_t>(spec.width)));
      }
    } else {
      for (PlannedSpec& spec : specs_) {
        ReplayCell<kHasWidth>(spec, spec.start >= line.size()
                                        ? std::string_view{}
                                        : line.substr(spec.start, static_cast<std::size_t>(spec.width)));
      }
    }
  }
  template <bool kHasWidth>
  [[gnu::always_inline]] void ReplayCell(PlannedSpec& spec, std::string_view field) {
    if (spec.number) {
      Cells::NumberField<kHasWidth>(s_, spec.column, spec.width, field, spec.format);
    } else {
      Cells::Label<kHasWidth>(s_, spec.column, spec.width, field);
    }
  }
  [[gnu::noinline]] void NoteColumnWidths();

  ConversionState& s_;

  bool recording_ = false;
  bool ready_ = false;
  int replayed_ = 0;
  std::vector<PlannedSpec> specs_;
  // Where the field that ends last ends: a line of this length or longer
  // holds every field whole.
  std::size_t reach_ = 0;
  // Every column of the plan has its width record (they are never taken
  // away): the cells are written without that test.  Looked at after a line
  // whenever the writer has added width records since the last look.
  bool columnsHaveWidth_ = false;
  int widthsSeen_ = -1;
  // The site the walk stands at when the list is exhausted: the end of the
  // run's checkpoint raises there.  What else a line leaves (fieldStart,
  // columnNumber, the work texts) is never read: the next row resets the
  // first two and every specification clears its work texts before it reads
  // them.
  ErrorSite lastSite_{};
};

}  // namespace celljet::driver
