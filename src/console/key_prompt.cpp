// The key prompt after a fatal report.
#include <thread>

#include "console/key_prompt.h"
#include "console/key_reader.h"

namespace celljet::console {

void ShowKeyPrompt(Console& console, KeyReader& keys, std::chrono::milliseconds pause) {
  console.WriteDirect("\r\n");
  console.WriteDirect("Hit any key to return to system");
  // The prompt must be visible before the wait begins.
  console.Flush();
  std::this_thread::sleep_for(pause);
  // Dropping keys after the pause also discards those typed during it, so only a later press ends
  // the wait.
  keys.DiscardTypeahead();
  keys.WaitForKey();
  console.WriteDirect("\r\n");
  console.Flush();
}

}  // namespace celljet::console
