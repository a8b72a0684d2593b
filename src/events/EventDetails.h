#pragma once
// The details of one event: a dictionary from key to property-list value,
// kept as one sorted array rather than a tree. Every recorded event builds
// one on its component's thread and the event queue reads and frees it on
// another, so a single allocation walked in order beats a node per key:
// fewer allocations for the caller, and no pointer chase through memory
// the queue's core has never seen. Keys stay in byte order, so the JSON
// written from it is the same as from a sorted map.
//
// Unlike a map's, references and iterators into it are invalidated by an
// insertion or a removal, as a vector's are.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/PlistValue.h"

namespace murro {

class EventDetails {
 public:
  using value_type = std::pair<std::string, PlistValue>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  EventDetails() = default;
  // As a map would be built from the same list: a repeated key keeps its first value.
  EventDetails(std::initializer_list<value_type> entries);
  EventDetails(const PlistDict& dict);  // NOLINT: details are often handed over as a dictionary
  PlistDict toDict() const;

  // The value under `key`, inserted empty when absent.
  PlistValue& operator[](std::string_view key);
  // The value under `key`; throws std::out_of_range when absent, as a map does.
  const PlistValue& at(std::string_view key) const;
  PlistValue& at(std::string_view key);
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Leaves an existing value alone; true when it inserted.
  std::pair<iterator, bool> emplace(std::string key, PlistValue value);
  std::pair<iterator, bool> insert_or_assign(std::string key, PlistValue value);
  std::size_t erase(std::string_view key);
  iterator erase(const_iterator position) { return entries_.erase(position); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  friend bool operator==(const EventDetails& a, const EventDetails& b) { return a.entries_ == b.entries_; }

 private:
  // The first entry whose key is not less than `key`.
  iterator lowerBound(std::string_view key);
  const_iterator lowerBound(std::string_view key) const;
  iterator insertAt(iterator position, std::string key, PlistValue value);

  std::vector<value_type> entries_;
};

}  // namespace murro
