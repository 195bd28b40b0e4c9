// "scripting.FileSystemObject": GetFile(path) -> a file object whose Size is
// the file's current size in bytes.
//
// Paths: the program's texts are code page 936 and reach a server as UTF-16;
// file names on Linux are bytes, by convention UTF-8. A path therefore names
// the file whose name is the UTF-8 form of the UTF-16 text: a code page 936
// path such as "录像/1.flv" finds the file that a Linux program would call
// "录像/1.flv". A name that is not valid UTF-8 cannot be reached, just as a
// name outside code page 936 could not be spelled by the program's texts.
//
// Threads: any thread; the objects keep no state beyond the path.

#include "automation/automation_servers.h"
#include "platform/paths.h"

namespace liverec {
namespace {

class FileServer : public Dispatch {
 public:
  explicit FileServer(std::string path) : path_(std::move(path)) {}

  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind != InvokeKind::PropertyGet || !args.empty() || !MemberIs(member, "Size")) return false;
    // The size is asked afresh on every read, so a growing file reads its size now.
    const std::int64_t size = FileSize(path_);
    if (size < 0) return false;
    return Answer(result, static_cast<long long>(size));
  }

 private:
  const std::string path_;  // UTF-8 file name
};

class FileSystemServer : public Dispatch {
 public:
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    if (kind != InvokeKind::Method || args.size() != 1 || !MemberIs(member, "GetFile")) return false;
    std::string path = Utf16ToUtf8(args[0].ToString());
    // Like the component it stands in for, GetFile fails for a missing file or a folder.
    if (path.empty() || !FileExists(path)) return false;
    return Answer(result, DispatchPtr(std::make_shared<FileServer>(std::move(path))));
  }
};

}  // namespace

DispatchPtr CreateFileSystemServer() { return std::make_shared<FileSystemServer>(); }

}  // namespace liverec
