#include "capture/credential_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "capture/client_credentials.h"
#include "capture/unique_fd.h"
#include "platform/paths.h"

namespace liverec {
namespace {

// True when `path` is a regular file with permission bits `mode` that holds
// exactly `content`. A link is not followed: it is replaced by a file of ours.
bool HoldsExactly(const std::string& path, std::string_view content, unsigned mode) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & 07777) != mode || static_cast<std::size_t>(info.st_size) != content.size()) {
    return false;
  }
  std::string held(content.size() + 1, '\0');
  std::size_t total = 0;
  while (total < held.size()) {
    const ssize_t count = ::read(file.get(), held.data() + total, held.size() - total);
    if (count < 0) return false;
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return total == content.size() && std::string_view(held.data(), total) == content;
}

// Replaces `path` as a whole: readers see the old file or the new one, never a
// part, even when several downloaders (or programs) write it at once.
void ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  if (WriteWholeFile(temporary, content.data(), content.size(), mode) &&
      std::rename(temporary.c_str(), path.c_str()) == 0) {
    return;
  }
  DeleteFile(temporary);
}

void Ensure(const std::string& path, std::string_view content, unsigned mode) {
  if (!HoldsExactly(path, content, mode)) ReplaceFile(path, content, mode);
}

}  // namespace

CredentialFiles EnsureCredentialFiles() {
  const std::string folder = AppDataDirectory() + "/rtmp";
  if (!DirectoryExists(folder)) CreateDirectories(folder);
  CredentialFiles files{folder + "/client-cert.pem", folder + "/client-key.pem"};
  Ensure(files.certificate, kClientCertificatePem, 0644);
  Ensure(files.key, kClientKeyPem, 0600);
  return files;
}

}  // namespace liverec
