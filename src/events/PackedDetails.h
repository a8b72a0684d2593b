#pragma once
// An event's details packed into one run of bytes. A recording thread packs
// them as it enqueues the event, while they are still in its core's cache,
// and frees the details there; the event queue then reads one contiguous
// tape from front to back. Handing the details over as they are made the
// queue chase dozens of small blocks another core had just written and free
// them into that thread's allocator, which cost it more than writing the
// line did.
//
// The form lives only inside this process (host byte order, never stored).
// It keeps everything a property-list value holds, so unpacking gives back
// the same details.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "events/EventDetails.h"

namespace murro {

// What the next packed value is; containers are followed by their count.
// A text that is plain ASCII JSON can carry as it stands (no control
// character, quote or backslash) is marked so when packed: the recording
// thread has just written it and checks it in cache, and the queue copies it
// without looking at its bytes. Keys carry the same mark.
enum class PackedTag : std::uint8_t {
  falseValue,
  trueValue,
  integer,
  real,
  string,
  plainString,
  date,
  data,
  array,
  dict,
};

// A view of packed details: the bytes must outlive it.
class PackedDetails {
 public:
  PackedDetails();  // no details
  explicit PackedDetails(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes() const { return bytes_; }
  EventDetails unpack() const;

 private:
  std::string_view bytes_;
};

// Packed details, one event's after another's: a buffer reused from batch
// to batch, written through a cursor (no zero-filling, one room check per
// value).
class PackedTape {
 public:
  // Appends `details` (or one value) packed; returns where they start.
  std::size_t append(const EventDetails& details);
  std::size_t append(const PlistValue& value);

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // The bytes from `offset` on, as one event's packed details.
  PackedDetails details(std::size_t offset, std::size_t length) const {
    return PackedDetails(std::string_view(storage_.get() + offset, length));
  }
  PackedDetails all() const { return details(0, size_); }
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() { *this = PackedTape(); }
  void swap(PackedTape& other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  // Room for `n` more bytes at the end, which it returns.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return storage_.get() + size_;
  }
  void moveTo(const char* end) { size_ = static_cast<std::size_t>(end - storage_.get()); }

 private:
  void grow(std::size_t n);

  std::unique_ptr<char[]> storage_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads packed bytes front to back. It trusts them: they were written by
// the packing functions above in this very process.
class PackedReader {
 public:
  explicit PackedReader(std::string_view bytes) : p_(bytes.data()) {}
  PackedTag tag() { return static_cast<PackedTag>(*p_++); }
  // A length or an entry count.
  std::size_t size() {
    const auto small = static_cast<std::uint8_t>(*p_++);
    if (small != kLongSize) return small;
    return static_cast<std::size_t>(fixed<std::uint64_t>());
  }
  // A key, or a string value after its tag: plain or not, and the text.
  std::string_view text(PackedTag& kind) {
    kind = tag();
    return text();
  }
  std::int64_t integer() { return fixed<std::int64_t>(); }
  double real() { return fixed<double>(); }
  std::string_view text() {
    const std::size_t n = size();
    const std::string_view s(p_, n);
    p_ += n;
    return s;
  }

  // Lengths below it take one byte; longer ones this marker and eight.
  static constexpr std::uint8_t kLongSize = 0xFF;

 private:
  template <class T>
  T fixed() {
    T value;
    std::memcpy(&value, p_, sizeof value);
    p_ += sizeof value;
    return value;
  }

  const char* p_;
};

}  // namespace murro
