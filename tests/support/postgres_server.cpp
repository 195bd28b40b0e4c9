#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace liverec::test {
namespace {

namespace fs = std::filesystem;

// The folder of the newest installed server binaries: Debian keeps each major
// version in /usr/lib/postgresql/VERSION/bin; elsewhere pg_ctl is on the PATH.
std::string FindBinaries() {
  const auto usable = [](const fs::path& folder) {
    return ::access((folder / "pg_ctl").c_str(), X_OK) == 0 && ::access((folder / "initdb").c_str(), X_OK) == 0 &&
           ::access((folder / "createdb").c_str(), X_OK) == 0;
  };
  std::error_code ignored;
  int newest = 0;
  std::string found;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > newest && usable(entry.path() / "bin")) {
      newest = version;
      found = (entry.path() / "bin").string();
    }
  }
  if (!found.empty()) return found;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / "pg_ctl";
    if (::access(candidate.c_str(), X_OK) == 0) {
      const fs::path folder = fs::canonical(candidate, ignored).parent_path();
      if (usable(folder)) return folder.string();
    }
    start = end + 1;
  }
  return {};
}

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

std::vector<char*> Pointers(std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The watcher: waits until its standard input ends (this process closed the
// pipe, or died), then stops the server and removes the scratch folder.
constexpr const char* kWatcherScript =
    "cat >/dev/null\n"
    "pg_ctl=$1 data=$2 scratch=$3; shift 3\n"
    "\"$@\" \"$pg_ctl\" -D \"$data\" stop -m immediate -w -t 10 >/dev/null 2>&1\n"
    "pid=$(head -n 1 \"$data/postmaster.pid\" 2>/dev/null) && kill -9 \"$pid\" 2>/dev/null\n"
    "rm -rf \"$scratch\"\n";

}  // namespace

PostgresServer& PostgresServer::Shared() {
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() {
  binaries_ = FindBinaries();
  if (binaries_.empty()) {
    unavailable_ = true;
    problem_ =
        "no PostgreSQL server binaries (neither /usr/lib/postgresql/*/bin nor pg_ctl on the PATH): install the "
        "postgresql package (tools/setup.sh does)";
    return;
  }
  if (::geteuid() == 0) {
    // PostgreSQL refuses to run as root; Debian's package makes this user.
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) {
      unavailable_ = true;
      problem_ = "running as root, and there is no postgres user to run the PostgreSQL server as";
      return;
    }
    if (::chown(scratch_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      problem_ = "the scratch folder cannot be given to the postgres user";
      return;
    }
    // util-linux's runuser lives in /usr/sbin, which a PATH may lack.
    const std::string runuser = ::access("/usr/sbin/runuser", X_OK) == 0 ? "/usr/sbin/runuser" : "runuser";
    runAs_ = {runuser, "-u", "postgres", "--"};
  }
  if (!RunTool("initdb",
               {"-D", scratch_.File("data"), "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "-N",
                "--no-instructions"},
               120)) {
    return;
  }
  StartWatcher();
  // Another program may take the free port between the look and the start.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = FreePort();
    Start();
  }
}

PostgresServer::~PostgresServer() {
  if (watcherPipe_ < 0) return;
  ::close(watcherPipe_);
  for (int waited = 0; waited < 3000; ++waited) {
    if (::waitpid(watcher_, nullptr, WNOHANG) == watcher_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(watcher_, SIGKILL);
  ::waitpid(watcher_, nullptr, 0);
}

void PostgresServer::StartWatcher() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {
      "/bin/sh", "-c", kWatcherScript, "watcher", binaries_ + "/pg_ctl", scratch_.File("data"), scratch_.path()};
  argv.insert(argv.end(), runAs_.begin(), runAs_.end());
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own: a terminal's Ctrl-C that ends the test leaves the
  // watcher to clean up.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> pointers = Pointers(argv);
  if (::posix_spawn(&watcher_, "/bin/sh", &actions, &attributes, pointers.data(), environ) == 0) {
    watcherPipe_ = ends[1];
  } else {
    ::close(ends[1]);
  }
  ::close(ends[0]);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

bool PostgresServer::RunTool(const std::string& tool, const std::vector<std::string>& args, int limitSeconds) {
  std::vector<std::string> argv = runAs_;
  argv.push_back(binaries_ + "/" + tool);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log = scratch_.File("tool.log");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The server's user may not enter the folder the test runs in.
  ::posix_spawn_file_actions_addchdir_np(&actions, scratch_.path().c_str());
  std::vector<char*> pointers = Pointers(argv);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    problem_ = tool + " cannot be started: " + std::string(std::strerror(spawned));
    return false;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      problem_ = tool + " ran longer than " + std::to_string(limitSeconds) + " s: " + ReadFile(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  problem_ = tool + " failed: " + ReadFile(log);
  return false;
}

bool PostgresServer::Start() {
  // Durability against a crash of the machine is of no use to a test and costs
  // it time; a commit still reaches the WAL before it is acknowledged, so that
  // what a test wrote survives Stop(), as it survives a crash of the server.
  const std::string options = "-c port=" + std::to_string(port_) +
                              " -c listen_addresses=127.0.0.1 -c unix_socket_directories=" + scratch_.path() +
                              " -c fsync=off -c full_page_writes=off";
  running_ = RunTool(
      "pg_ctl",
      {"-D", scratch_.File("data"), "-l", scratch_.File("server.log"), "-w", "-t", "30", "-o", options, "start"}, 40);
  if (!running_) problem_ += "\nthe server's log: " + ReadFile(scratch_.File("server.log"));
  return running_;
}

bool PostgresServer::Stop() {
  running_ = false;
  return RunTool("pg_ctl", {"-D", scratch_.File("data"), "stop", "-m", "immediate", "-w", "-t", "30"}, 40);
}

std::string PostgresServer::CreateDatabase() {
  const std::string name = "test_" + std::to_string(++databases_);
  if (!RunTool("createdb", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "postgres", name}, 60)) return {};
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace liverec::test
