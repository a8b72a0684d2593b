/*
 * Keeps the entries in one vector sorted by key with no repeats. Every lookup, insertion and
 * removal finds its place by binary search through lowerBound, and find then checks that key for
 * equality. Insertions go through insertAt, whose first allocation makes room for several keys.
 */
#include "events/EventDetails.h"

#include <algorithm>
#include <stdexcept>

namespace murro {
namespace {

// Room for a location record's keys, so building one key by key grows the
// array once instead of five times.
constexpr std::size_t kTypicalEntries = 16;

bool keyLess(const EventDetails::value_type& entry, std::string_view key) { return entry.first < key; }

}  // namespace

EventDetails::EventDetails(std::initializer_list<value_type> entries) : entries_(entries) {
  // A stable sort keeps equal keys in list order, and unique keeps the first of each run, so the
  // first value given survives: {{"a",1},{"a",2}} becomes {{"a",1}}.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const value_type& a, const value_type& b) { return a.first < b.first; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                 entries_.end());
}

// No sort follows, so the binary searches assume the dictionary yields its keys in ascending order
// without repeats.
EventDetails::EventDetails(const PlistDict& dict) : entries_(dict.begin(), dict.end()) {}

PlistDict EventDetails::toDict() const { return PlistDict(entries_.begin(), entries_.end()); }

EventDetails::iterator EventDetails::lowerBound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key, keyLess);
}

EventDetails::const_iterator EventDetails::lowerBound(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key, keyLess);
}

EventDetails::iterator EventDetails::find(std::string_view key) {
  const auto it = lowerBound(key);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

EventDetails::const_iterator EventDetails::find(std::string_view key) const {
  const auto it = lowerBound(key);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

PlistValue& EventDetails::operator[](std::string_view key) {
  const auto it = lowerBound(key);
  if (it != entries_.end() && it->first == key) return it->second;
  return insertAt(it, std::string(key), PlistValue())->second;
}

const PlistValue& EventDetails::at(std::string_view key) const {
  const auto it = find(key);
  if (it == entries_.end()) throw std::out_of_range("EventDetails::at: no value for " + std::string(key));
  return it->second;
}

PlistValue& EventDetails::at(std::string_view key) {
  // Shares the const lookup and its exception; the cast only removes the const added on this same
  // line, since this object is not const.
  return const_cast<PlistValue&>(static_cast<const EventDetails&>(*this).at(key));
}

std::pair<EventDetails::iterator, bool> EventDetails::emplace(std::string key, PlistValue value) {
  const auto it = lowerBound(key);
  if (it != entries_.end() && it->first == key) return {it, false};
  return {insertAt(it, std::move(key), std::move(value)), true};
}

EventDetails::iterator EventDetails::insertAt(iterator position, std::string key, PlistValue value) {
  // Only the first insertion into an empty vector reserves. Reserving invalidates position, so it
  // is rebuilt from its offset, which is 0 for an empty vector.
  if (entries_.capacity() == 0) {
    const auto offset = position - entries_.begin();
    entries_.reserve(kTypicalEntries);
    position = entries_.begin() + offset;
  }
  return entries_.emplace(position, std::move(key), std::move(value));
}

std::pair<EventDetails::iterator, bool> EventDetails::insert_or_assign(std::string key, PlistValue value) {
  // One search serves both cases: an empty value is placed or found, then overwritten.
  auto [it, inserted] = emplace(std::move(key), PlistValue());
  it->second = std::move(value);
  return {it, inserted};
}

std::size_t EventDetails::erase(std::string_view key) {
  const auto it = find(key);
  if (it == entries_.end()) return 0;
  entries_.erase(it);
  return 1;
}

}  // namespace murro
