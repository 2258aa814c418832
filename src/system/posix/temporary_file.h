// The worksheet's temporary file beside its final name, made relative to a
// descriptor of its directory: ".NAME.XXXXXX", held with a lock while the run
// lives, so that a later run on the same worksheet can tell the files that
// runs ended by SIGKILL or a power loss left behind, and removes them.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "system/pending_removal.h"
#include "system/posix/descriptors.h"

namespace celljet::platform {

// The worksheet's temporary file: its name in the directory held open as
// `directory`, removed again unless the name is taken over.
class TemporaryName {
 public:
  TemporaryName() = default;
  TemporaryName(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  TemporaryName(TemporaryName&& other) noexcept
      : directory_(other.directory_), name_(std::move(other.name_)) { other.name_.clear(); }
  TemporaryName& operator=(TemporaryName&& other) noexcept {
    if (this != &other) {
      Remove();
      directory_ = other.directory_;
      name_ = std::exchange(other.name_, std::string());
    }
    return *this;
  }
  ~TemporaryName() { Remove(); }

  const std::string& name() const { return name_; }
  bool empty() const { return name_.empty(); }
  // The file is gone or has its final name.
  void Forget() noexcept {
    name_.clear();
    ForgetPendingFile();
  }
  void Remove() noexcept {
    if (name_.empty()) return;
    const EndingSignalsHeld held;
    ::unlinkat(directory_, name_.c_str(), 0);
    Forget();
  }

 private:
  int directory_ = -1;
  std::string name_;
};

// The new file for the worksheet named `worksheet` (its last component) in
// `directory`: a dot, that name, a dot and six letters or digits, created with `mode`
// before the umask and locked for as long as the run holds it.  `error` is
// the errno of the failure when `fd` holds none.
struct Made {
  Descriptor fd;
  TemporaryName name;
  int error = 0;
};

Made MakeTemporary(int directory, const std::string& worksheet, mode_t mode);

}  // namespace celljet::platform
