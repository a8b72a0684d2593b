/*
 * Packs EventDetails and property-list values into the layout PackedReader walks, and unpacks that
 * layout back into EventDetails. Packer writes straight into a PackedTape. Before each piece it
 * asks room() for the most that piece could take, writes through a raw cursor, and then moveTo()
 * keeps only the bytes actually used. A bool is its tag alone; an integer, real or date is its tag
 * plus eight bytes; a text or data is a tag, a length and the bytes; an array is a count and then
 * its elements; a dictionary is a count and then key/value pairs, each key a tagged text.
 * unpackValue mirrors scalar and container case by case and recurses into nested values.
 */
#include "events/PackedDetails.h"

#include <algorithm>
#include <variant>

#include "base/JsonText.h"

namespace murro {
namespace {

// An empty dictionary: what details that were never given pack to.
constexpr char kNoDetails[] = {static_cast<char>(0)};

// The most a length or count takes, and a fixed-size value with its tag.
constexpr std::size_t kMaxSize = 9;
constexpr std::size_t kMaxScalar = 9;

class Packer {
 public:
  explicit Packer(PackedTape& tape) : tape_(tape) {}

  template <class Entries>
  void entries(const Entries& entries) {
    char* p = tape_.room(kMaxSize);
    p = size(p, entries.size());
    // The count is kept on its own. room() may move the buffer, so the cursor is taken afresh for
    // each entry and is never held across container(), which grows the tape itself.
    tape_.moveTo(p);
    for (const auto& [key, value] : entries) {
      // Room for the key, and for the value unless it is a container, which
      // makes its own.
      const std::string* s = value.asString();
      // Example: the key "tag" with the value "abc" reserves 1+9+3+9+9+3 = 34 bytes and uses
      // 1+1+3+1+1+3 = 10. A fixed value needs at most 9 bytes, and a string needs a tag, a length
      // and its bytes.
      p = tape_.room(1 + kMaxSize + key.size() + kMaxScalar + kMaxSize + (s ? s->size() : 0));
      p = text(p, key);
      if (char* end = scalar(p, value)) {
        tape_.moveTo(end);
      } else {
        // Nothing was written for a container value, so only the key is kept before container()
        // packs the value with its own room.
        tape_.moveTo(p);
        container(value);
      }
    }
  }

  void value(const PlistValue& value) {
    const std::string* s = value.asString();
    if (char* end = scalar(tape_.room(kMaxScalar + kMaxSize + (s ? s->size() : 0)), value))
      tape_.moveTo(end);
    else
      container(value);
  }

 private:
  static char* put(char* p, PackedTag tag) {
    *p = static_cast<char>(tag);
    return p + 1;
  }
  template <class T>
  static char* fixed(char* p, T value) {
    std::memcpy(p, &value, sizeof value);
    return p + sizeof value;
  }
  static char* size(char* p, std::size_t n) {
    // Example: 200 takes one byte. 255 or 300 takes the 0xFF marker and then eight bytes, which is
    // why kMaxSize is 9.
    if (n < PackedReader::kLongSize) {
      *p = static_cast<char>(n);
      return p + 1;
    }
    *p = static_cast<char>(PackedReader::kLongSize);
    return fixed(p + 1, static_cast<std::uint64_t>(n));
  }
  static char* bytes(char* p, const void* data, std::size_t n) {
    p = size(p, n);
    json_text::copyText(p, static_cast<const char*>(data), n);
    return p + n;
  }
  static char* text(char* p, std::string_view s) {
    // A text is marked plain when firstSpecial reaches the end of the text, that is, when it finds
    // none of the characters JSON would have to escape.
    const bool plain = json_text::firstSpecial(s.data(), s.size()) == s.size();
    return bytes(put(p, plain ? PackedTag::plainString : PackedTag::string), s.data(), s.size());
  }

  // Writes a value that is not a container at `p` and returns the end; null
  // for a container, leaving `p` unused.
  static char* scalar(char* p, const PlistValue& value) {
    const auto& v = value.storage();
    // The cases follow the order of the variant's alternatives (bool, int64, double, string,
    // Date). The remaining alternatives are handed to container().
    switch (v.index()) {
      case 0:
        return put(p, *std::get_if<bool>(&v) ? PackedTag::trueValue : PackedTag::falseValue);
      case 1:
        return fixed(put(p, PackedTag::integer), *std::get_if<std::int64_t>(&v));
      case 2:
        return fixed(put(p, PackedTag::real), *std::get_if<double>(&v));
      case 3:
        return text(p, *std::get_if<std::string>(&v));
      case 4:
        return fixed(put(p, PackedTag::date),
                     static_cast<std::int64_t>(std::get_if<Date>(&v)->time_since_epoch().count()));
      default:
        return nullptr;
    }
  }

  void container(const PlistValue& value) {
    if (const Bytes* data = value.asData()) {
      char* p = tape_.room(1 + kMaxSize + data->size());
      tape_.moveTo(bytes(put(p, PackedTag::data), data->data(), data->size()));
    } else if (const PlistArray* array = value.asArray()) {
      char* p = tape_.room(1 + kMaxSize);
      // The array's count goes first. Each element then reserves its own room through value(),
      // since a nested value can grow the tape.
      tape_.moveTo(size(put(p, PackedTag::array), array->size()));
      for (const auto& element : *array) this->value(element);
    } else if (const PlistDict* dict = value.asDict()) {
      // Only the tag is written here; entries() writes the count and the pairs.
      tape_.moveTo(put(tape_.room(1), PackedTag::dict));
      entries(*dict);
    }
  }

  PackedTape& tape_;
};

PlistValue unpackValue(PackedReader& in);

template <class Entries>
void unpackEntries(PackedReader& in, Entries& out) {
  const std::size_t n = in.size();
  PackedTag kind;
  for (std::size_t i = 0; i < n; ++i) {
    // Each key is a tag byte followed by its text, and text(kind) reads both. The key is copied
    // because the view points into the packed bytes.
    std::string key(in.text(kind));
    out.emplace(std::move(key), unpackValue(in));
  }
}

PlistValue unpackValue(PackedReader& in) {
  switch (in.tag()) {
    case PackedTag::falseValue:
      return false;
    case PackedTag::trueValue:
      return true;
    case PackedTag::integer:
      return in.integer();
    case PackedTag::real:
      return in.real();
    case PackedTag::string:
    case PackedTag::plainString:
      return std::string(in.text());
    case PackedTag::date:
      return Date(std::chrono::microseconds(in.integer()));
    case PackedTag::data: {
      const std::string_view s = in.text();
      return Bytes(s.begin(), s.end());
    }
    case PackedTag::array: {
      PlistArray array;
      const std::size_t n = in.size();
      array.reserve(n);
      for (std::size_t i = 0; i < n; ++i) array.push_back(unpackValue(in));
      return array;
    }
    case PackedTag::dict: {
      PlistDict dict;
      unpackEntries(in, dict);
      return dict;
    }
  }
  // Reached only for a byte that is none of the tags; it yields an empty dictionary.
  return PlistDict{};
}

}  // namespace

// Unpacking this single zero byte reads an entry count of zero.
PackedDetails::PackedDetails() : bytes_(kNoDetails, sizeof kNoDetails) {}

EventDetails PackedDetails::unpack() const {
  PackedReader in(bytes_);
  EventDetails details;
  unpackEntries(in, details);
  return details;
}

void PackedTape::grow(std::size_t n) {
  // Example: with 4000 of 4096 bytes used, room(200) grows the tape to max(4200, 8192, 4096) =
  // 8192. Only the size_ kept bytes are copied, so anything written past them without moveTo() is
  // lost.
  const std::size_t capacity = std::max({size_ + n, 2 * capacity_, std::size_t{4096}});
  std::unique_ptr<char[]> next(new char[capacity]);
  if (size_) std::memcpy(next.get(), storage_.get(), size_);
  storage_ = std::move(next);
  capacity_ = capacity;
}

std::size_t PackedTape::append(const EventDetails& details) {
  // An offset is returned rather than a pointer, because later appends may move the storage.
  const std::size_t start = size_;
  Packer(*this).entries(details);
  return start;
}

std::size_t PackedTape::append(const PlistValue& value) {
  const std::size_t start = size_;
  Packer(*this).value(value);
  return start;
}

}  // namespace murro
