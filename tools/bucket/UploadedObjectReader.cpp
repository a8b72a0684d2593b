#include "UploadedObjectReader.h"

#include <cstdint>
#include <optional>

#include "events/Zipper.h"

namespace murro {
namespace {

// ID1, ID2 and CM (deflate): how every member the SDK writes begins.
constexpr std::string_view kMemberStart("\x1F\x8B\x08", 3);

bool beginsMember(std::string_view data, std::size_t at) {
  return data.substr(at, kMemberStart.size()) == kMemberStart;
}

// Where the next member may begin after `from`; the end of the data when
// nothing there looks like one.
std::size_t nextMemberStart(std::string_view data, std::size_t from) {
  const auto found = data.find(kMemberStart, from);
  return found == std::string_view::npos ? data.size() : found;
}

// Up to and including the last newline: the line a cut falls in is not whole.
std::string_view wholeLines(std::string_view text) {
  const auto newline = text.rfind('\n');
  return newline == std::string_view::npos ? std::string_view{} : text.substr(0, newline + 1);
}

}  // namespace

UploadedObject decodeUploadedObject(std::string key, std::string_view compressed, std::size_t limit) {
  UploadedObject object;
  object.key = std::move(key);
  object.bytes = compressed.size();
  if (compressed.empty()) {
    object.error = "no data";
    return object;
  }
  std::string text;
  std::size_t intactBytes = 0;
  // Everything inflated, kept or not, counts against `limit`: an object
  // that makes the reader resynchronise again and again still ends.
  std::size_t spent = 0;
  auto inflateAt = [&](std::size_t at, std::size_t end, std::string& out) {
    const std::size_t before = out.size(), room = limit - spent;
    const std::size_t cap = room > SIZE_MAX - before ? SIZE_MAX : before + room;
    auto member = Zipper::inflateMember(compressed.substr(0, end), at, &out, cap);
    spent += out.size() - before;
    return member;
  };

  // The last damaged member, until the start of whatever follows it is
  // known: a member cut short (a file truncated before it was sent) keeps
  // its whole lines up to the cut, which is where the next member begins.
  struct Damaged {
    std::size_t start = 0;
    Zipper::MemberStatus status = Zipper::MemberStatus::corrupt;
    std::string inflated;       // what inflating it to the end of the object gave
    bool namedInError = false;  // its reason is the object's error
  };
  std::optional<Damaged> damaged;
  auto settle = [&](std::size_t end) {
    if (!damaged) return;
    Zipper::MemberStatus status = damaged->status;
    std::string inflated;
    if (end == compressed.size()) {
      inflated = std::move(damaged->inflated);
    } else {
      auto cut = inflateAt(damaged->start, end, inflated);
      status = cut.status;
      // It ran into the next member where it was cut: say so, not where
      // the next member's bytes stopped making sense as its own.
      if (status == Zipper::MemberStatus::truncated && damaged->namedInError) object.error = std::move(cut.error);
    }
    // Only a member cut short is kept, up to its last whole line: in a
    // corrupt one a wrong bit may change what inflates before zlib notices.
    if (status == Zipper::MemberStatus::truncated) text.append(wholeLines(inflated));
    damaged.reset();
  };

  std::size_t at = 0;
  while (at < compressed.size()) {
    const bool header = beginsMember(compressed, at);
    if (header) settle(at);
    const std::size_t mark = text.size();
    auto member = inflateAt(at, compressed.size(), text);
    if (member.status == Zipper::MemberStatus::intact) {
      intactBytes += member.end - at;
      at = member.end;
      continue;
    }
    std::string inflated = text.substr(mark);
    text.resize(mark);
    const bool first = object.error.empty();
    if (first) object.error = member.error;
    if (member.status == Zipper::MemberStatus::tooLarge) break;  // the rest stays unread
    if (header) {
      ++object.damagedMembers;
      damaged = Damaged{at, member.status, std::move(inflated), first};
    }
    at = nextMemberStart(compressed, at + 1);
  }
  settle(compressed.size());
  object.unreadableBytes = compressed.size() - intactBytes;

  std::string_view lines = text;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    if (line.empty()) continue;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object())
      object.events.push_back(std::move(parsed));
    else
      ++object.badLines;
  }
  return object;
}

}  // namespace murro
