#pragma once
// Where the program lives and keeps its data. Thread-safe.

#include <cstdint>
#include <string>

namespace liverec {

// Directory of the running executable (from /proc/self/exe), without a trailing slash.
std::string ProgramDirectory();

// The user's home directory: $HOME, else the account's, else "/".
std::string HomeDirectory();

// The user's application-data folder: $XDG_DATA_HOME, else ~/.local/share,
// without a trailing slash.
std::string AppDataDirectory();

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config, without a
// trailing slash.
std::string ConfigDirectory();

// The folder for the program's short-lived working files (the player's movie
// file): $XDG_RUNTIME_DIR/liverec, else $XDG_CACHE_HOME/liverec, else
// ~/.cache/liverec; the XDG variables count only when they hold an absolute path.
// The first of these that exists as a folder or can be created is returned,
// without a trailing slash; folders it creates get mode 0700, so that the files
// stay the user's own. Never the program's folder, which may be read-only. ""
// when none can be created.
std::string WorkingFilesDirectory();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the directory and its missing parents; true when it exists afterwards.
bool CreateDirectories(const std::string& path);
// Replaces the file's content; `mode` applies when the file is created and is
// enforced on an existing file too (0600 for a private key).
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    unsigned mode = 0644);
bool DeleteFile(const std::string& path);
// Size in bytes of the file at `path`, or -1 when it cannot be queried.
std::int64_t FileSize(const std::string& path);

}  // namespace liverec
