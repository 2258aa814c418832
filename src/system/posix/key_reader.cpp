// The key read of the key prompt on a POSIX terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/key_reader.h"
#include "system/system.h"

namespace celljet::console {

namespace {

// Puts a terminal into raw mode without echo for its lifetime and restores
// the previous settings however the scope is left.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // No line editing, no echo, no signals: Ctrl-C or any other key is just
    // a key; CR stays CR.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class TerminalKeyReader : public KeyReader {
 public:
  TerminalKeyReader() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TerminalKeyReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  TerminalKeyReader(const TerminalKeyReader&) = delete;
  TerminalKeyReader& operator=(const TerminalKeyReader&) = delete;

  bool InputIsTerminal() const override { return StdinIsTerminal(); }

  void DiscardTypeahead() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  }

  void WaitForKey() override {
    if (fd_ < 0) return;
    RawMode raw(fd_);
    if (!raw.Active()) return;  // not a terminal after all: nothing to wait for
    // One read takes a whole key, also one that sends several bytes (the
    // arrows, the function keys); what is left of it is dropped.
    std::array<char, 64> key{};
    ssize_t n;
    do {
      n = ::read(fd_, key.data(), key.size());
    } while (n < 0 && errno == EINTR);
    ::tcflush(fd_, TCIFLUSH);
  }

 private:
  int fd_;
};

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::unique_ptr<KeyReader> MakeTerminalKeyReader() { return std::make_unique<TerminalKeyReader>(); }

}  // namespace celljet::console
