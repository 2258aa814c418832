/*
 * Grows the buffer by copying its bytes into a larger block, which leaves earlier views dangling.
 */
#include "console/byte_buffer.h"

#include <cstring>
#include <memory>
#include <utility>

namespace celljet::console {

void ByteBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  // Before the first growth data_ is null, so memcpy is skipped.
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

}  // namespace celljet::console
