#pragma once
// What the last resolution of each share link learnt of its room (its id and
// title), for the names of recording files: a task that starts from a submitted
// pull URL names its first file from here without asking the platform again.
//
// Threads: any thread; the memo is guarded by a mutex of its own. It holds the
// rooms of the last kKnownRoomsKept links resolved.

#include <cstddef>
#include <string>

namespace liverec {

inline constexpr std::size_t kKnownRoomsKept = 256;

struct RoomFacts {
  std::string id;     // the 19-digit room id
  std::string title;  // UTF-8, "" when the room information had none
};

// Notes what resolving `shareLink` found; a link's newer facts replace older ones.
void NoteRoom(const std::string& shareLink, const RoomFacts& room);

// The facts last noted for `shareLink`; empty ones when none were.
RoomFacts KnownRoom(const std::string& shareLink);

}  // namespace liverec
