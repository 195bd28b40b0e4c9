/*
 * Remembers the room facts last noted for each share link, for at most kKnownRoomsKept links,
 * oldest first, under one mutex. NoteRoom moves a link to the back, and KnownRoom returns a copy
 * of its facts.
 */
#include "shell/known_rooms.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace liverec {
namespace {

std::mutex mutex;
// Guarded by `mutex`: the links' facts, the most recently noted last.
std::deque<std::pair<std::string, RoomFacts>> rooms;

}  // namespace

void NoteRoom(const std::string& shareLink, const RoomFacts& room) {
  std::lock_guard lock(mutex);
  std::erase_if(rooms, [&](const auto& entry) { return entry.first == shareLink; });
  // Erasing first means that re-noting a link already kept frees its own place, so no other link
  // is dropped; only a new link, when the memo is full, drops the oldest entry.
  if (rooms.size() >= kKnownRoomsKept) rooms.pop_front();
  rooms.emplace_back(shareLink, room);
}

RoomFacts KnownRoom(const std::string& shareLink) {
  std::lock_guard lock(mutex);
  const auto found = std::ranges::find(rooms, shareLink, &std::pair<std::string, RoomFacts>::first);
  // An unknown link gives default facts, with empty id and title.
  return found == rooms.end() ? RoomFacts{} : found->second;
}

}  // namespace liverec
