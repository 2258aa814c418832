// The bytes a console back end collects for its device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace celljet::console {

// Bytes collected for a device, appended in place.  It grows by doubling
// when an append does not fit, so a buffer that is emptied as it fills stops
// growing early in a run.
class ByteBuffer {
 public:
  std::string_view View() const { return {data_.get(), size_}; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }
  // Room for at least `capacity` bytes in all.
  void Reserve(std::size_t capacity);
  bool HasRoom(std::size_t n) const { return n <= capacity_ - size_; }
  void Append(std::string_view bytes) {
    if (!HasRoom(bytes.size())) Reserve(std::max(2 * capacity_, size_ + bytes.size()));
    Put(bytes);
  }
  void AppendLineEnd() {
    if (!HasRoom(2)) Reserve(std::max(2 * capacity_, size_ + 2));
    PutLineEnd();
  }
  // Appends into room that HasRoom has confirmed.
  void Put(std::string_view bytes) {
    const std::size_t size = size_;
    if (!bytes.empty()) CopyBytes(data_.get() + size, bytes.data(), bytes.size());
    size_ = size + bytes.size();
  }
  // Put of a text of some dozens of bytes (a display's): from 64 to 128 as
  // two overlapping blocks of 64, plain moves, and any other through memcpy.
  void PutLong(std::string_view bytes) {
    const std::size_t size = size_;
    const std::size_t n = bytes.size();
    char* to = data_.get() + size;
    if (n - 64 <= 64) {
      std::memcpy(to, bytes.data(), 64);
      std::memcpy(to + n - 64, bytes.data() + n - 64, 64);
    } else if (n != 0) {
      std::memcpy(to, bytes.data(), n);
    }
    size_ = size + n;
  }
  // Put of each text in turn; `total` is the sum of their lengths.
  void PutAll(std::span<const std::string_view> texts, std::size_t total) {
    char* to = data_.get() + size_;
    for (const std::string_view text : texts) {
      if (!text.empty()) CopyBytes(to, text.data(), text.size());
      to += text.size();
    }
    size_ += total;
  }
  void PutLineEnd() {
    const std::size_t size = size_;
    std::memcpy(data_.get() + size, "\r\n", 2);
    size_ = size + 2;
  }

 private:
  // Most pieces are a few bytes long: those are copied as two overlapping
  // blocks of a fixed size, which the compiler turns into plain moves; only
  // longer ones go through memcpy.  `n` is at least 1.
  static void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
      if (n > 32) {
        std::memcpy(to, from, n);
        return;
      }
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace celljet::console
