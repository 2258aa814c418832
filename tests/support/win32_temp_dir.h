// A temporary directory for one test on Windows, removed with everything in
// it.  Names inside it are the OEM code page's bytes, as the program's.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace celljet::platform::testing {

class Win32TempDir {
 public:
  Win32TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = base / ("celljet-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                     std::to_string(::GetTickCount64() + attempt));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary directory");
  }
  ~Win32TempDir() {
    std::error_code ignored;
    // Read-only files would stay: let them go first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  Win32TempDir(const Win32TempDir&) = delete;
  Win32TempDir& operator=(const Win32TempDir&) = delete;

  // The path of `name` inside, as the program spells paths: `name` is not
  // converted, so it may hold any byte of the OEM code page.
  std::string operator/(const std::string& name) const { return path_.string() + "\\" + name; }
  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  // Every name in the directory.
  std::size_t Count() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
  std::filesystem::path path_;
};

// Runs with the temporary directory as the current one, so that the command
// tail names the files as a user in that directory types them.
class InDirectory {
 public:
  explicit InDirectory(const Win32TempDir& dir) {
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    ::SetCurrentDirectoryW(dir.path().c_str());
  }
  ~InDirectory() { ::SetCurrentDirectoryW(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  wchar_t before_[MAX_PATH] = {};
};

}  // namespace celljet::platform::testing
