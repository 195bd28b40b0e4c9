/*
 * Creates a new, empty recording file in a directory under a name no other file has, trying
 * "<name>.flv", then "<name>-2.flv", "<name>-3.flv" and so on. The create is exclusive, so
 * concurrent callers never get the same path.
 */
#include "recorder/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "capture/failure_detail.h"
#include "platform/log.h"

namespace liverec {

std::string ClaimRecordingFile(const std::string& directory, const std::string& name) {
  // Attempts 1 to 999: once "-999" is taken too, the loop ends and "" is returned.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string path = directory + "/" + name;
    if (attempt > 1) path += "-" + std::to_string(attempt);
    path += ".flv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any error other than an existing name (a missing directory, no permission) ends the search
    // at once with "".
    if (errno != EEXIST) {
      Log(LogLevel::kWarning, "recorder", "no recording file can be made in " + directory + ": " + ErrnoText(errno));
      return {};
    }
  }
  Log(LogLevel::kWarning, "recorder", "every recording file name for " + name + " in " + directory + " is taken");
  return {};
}

}  // namespace liverec
