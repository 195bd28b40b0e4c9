#pragma once
// How much media time a recorded FLV file holds, for the history of recordings:
// the timestamp of its last complete audio or video tag less that of its first.
// Only the file's head and its last bytes are read, so a file of hours costs as
// little as one of seconds, and a file still being written (whose last tag may be
// incomplete) is measured up to its last complete tag.
//
// Threads: any; each call reads the file on its own.

#include <string>

namespace liverec {

// The media seconds of the FLV file at `path` (its name on disk); 0 when it
// cannot be read, is no FLV, or holds fewer than two audio or video tags.
double FlvMediaSeconds(const std::string& path);

}  // namespace liverec
