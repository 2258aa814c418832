// The keyboard port of the key prompt.
#pragma once

#include <memory>

namespace celljet::console {

// The one key read of the key prompt.
class KeyReader {
 public:
  virtual ~KeyReader() = default;
  // True when the standard input is a terminal (not redirected).
  virtual bool InputIsTerminal() const = 0;
  // Drops every key typed so far and not yet read.
  virtual void DiscardTypeahead() = 0;
  // Waits for one key press, without echo; returns at once when no terminal
  // can be read.
  virtual void WaitForKey() = 0;
};

}  // namespace celljet::console
