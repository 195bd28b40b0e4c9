#pragma once
// Opening the room store that a URL names, and the lock that lets one program at
// a time record the rooms of a store on this machine.
//
// Threads: any thread; each call works on its own objects.

#include <memory>
#include <string>

#include "store/store.h"

namespace liverec {

// $XDG_DATA_HOME/liverec/liverec.db, else ~/.local/share/liverec/liverec.db.
std::string DefaultStorePath();

// Opens the store `url` names: "" for the default path, "sqlite:PATH" or a plain
// path, or a PostgreSQL database, "postgresql://USER@HOST[:PORT]/DB[?PARAMS]"
// (or "postgres://...", as libpq reads it; libpq is loaded at the first such
// call). A missing SQLite database is created (with its folder), a PostgreSQL
// database must exist (its tables are created); an older schema is migrated
// forward. nullptr, with a one-line reason for the user in `error`, when
// it cannot be opened, is damaged, or has a schema newer than this program knows
// (which is never altered). Nothing already stored is changed by a failed open.
std::unique_ptr<Store> OpenStore(const std::string& url, std::string* error);

// Held by the program that records the store's rooms (`serve`, or the window
// restoring its waiting rooms) for as long as it records them; released when
// destroyed or when the process ends, however it ends.
class RecordingLock {
 public:
  virtual ~RecordingLock() = default;
};

// Takes the recording lock of the store `url` names. nullptr, with a one-line
// reason naming who holds it in `error`, when another program holds it. A
// PostgreSQL store is shared by several programs, on several machines, by design:
// its lock holds nothing, and those programs share its rooms as the nodes of a
// cluster.
std::unique_ptr<RecordingLock> LockStoreForRecording(const std::string& url, std::string* error);

}  // namespace liverec
