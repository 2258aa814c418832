// The bytes a console back end collects for its device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "core/copy_bytes.h"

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
    CopyBytes(data_.get() + size, bytes.data(), bytes.size());
    size_ = size + bytes.size();
  }
  // Put of each text in turn; `total` is the sum of their lengths.
  void PutAll(std::span<const std::string_view> texts, std::size_t total) {
    char* to = data_.get() + size_;
    for (const std::string_view text : texts) {
      CopyBytes(to, text.data(), text.size());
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
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace celljet::console
