// The random part of the worksheet's temporary file name.
//
// Six letters or digits, drawn from a splitmix64 sequence that the back end
// seeds with its clock and process id, so that runs started together try
// different names; a back end asks again for each name that is taken.  Six
// characters of 62 give 5.7e10 names, and splitmix64 gives a well-mixed value
// for every step of its counter, so a retry that meets the same name again is
// as unlikely as a first collision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace celljet::platform {

class TemporaryNames {
 public:
  static constexpr std::size_t kLength = 6;

  // The part of a temporary name before the random one: the directory of
  // `target`, a dot, its last component and a dot.  The component is cut so
  // that the whole name stays within the 255 characters a file system takes
  // for one, however long the worksheet's own name.  `separators` are the
  // characters that end a directory.
  template <typename Path>
  static Path HeadBeside(const Path& target, const typename Path::value_type* separators) {
    constexpr std::size_t kNameMax = 255;
    constexpr std::size_t kRoom = kNameMax - 2 - kLength;
    const auto dot = static_cast<typename Path::value_type>('.');
    const auto slash = target.find_last_of(separators);
    const std::size_t start = slash == Path::npos ? 0 : slash + 1;
    Path head = target.substr(0, start);
    head += dot;
    head.append(target, start, kRoom);
    head += dot;
    return head;
  }

  explicit TemporaryNames(std::uint64_t seed) : state_(seed) {}

  // Appends the next name's kLength characters to `path` (a std::string or
  // std::wstring).
  template <typename Path>
  void AppendNext(Path& path) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (std::size_t i = 0; i < kLength; ++i, z /= 62) {
      path += static_cast<typename Path::value_type>(kLetters[z % 62]);
    }
  }

 private:
  std::uint64_t state_;
};

}  // namespace celljet::platform
