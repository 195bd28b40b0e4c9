// The store on PostgreSQL beyond what every backend shares (store_test.cpp): an
// old schema migrated on a server, newer and foreign databases refused and left
// unchanged, servers that cannot be reached, and the bounds of a connection: a
// server that goes away and comes back, one that stops answering, a statement
// that runs too long, a transaction whose connection is lost. Skipped, saying
// why, where no PostgreSQL server can run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "store/open_store.h"
#include "store/pg_connection.h"
#include "store/schema.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A socket of 127.0.0.1 that takes connections into its backlog and never says a
// word: a server that stopped answering. Closed with the object.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class PostgresStore : public ::testing::Test {
 protected:
  static test::PostgresServer& Server() { return test::PostgresServer::Shared(); }

  void SetUp() override {
    if (Server().unavailable()) GTEST_SKIP() << "no PostgreSQL server here: " << Server().problem();
    ASSERT_TRUE(Server().running()) << Server().problem();
    url_ = Server().CreateDatabase();
    ASSERT_NE(url_, "") << Server().problem();
  }
  // A test that stops the server leaves it running for the next, also when it fails.
  void TearDown() override {
    if (!Server().unavailable() && !Server().running()) {
      EXPECT_TRUE(Server().Start()) << Server().problem();
    }
  }

  std::unique_ptr<PgConnection> Connect(const PgTimeouts& timeouts = {}) {
    std::string error;
    std::unique_ptr<PgConnection> connection = PgConnection::Open(url_, timeouts, &error);
    EXPECT_NE(connection, nullptr) << error;
    return connection;
  }
  // Runs the statements of `sql`, each ending with ";" at a line's end.
  void RunScript(const std::string& sql) {
    const std::unique_ptr<PgConnection> connection = Connect();
    ASSERT_NE(connection, nullptr);
    std::size_t start = 0;
    for (std::size_t end = sql.find(";\n"); end != std::string::npos; end = sql.find(";\n", start)) {
      std::string statement = sql.substr(start, end - start);
      start = end + 2;
      while (statement.starts_with("--")) statement.erase(0, statement.find('\n') + 1);
      const auto run = connection->Run(statement);
      ASSERT_TRUE(run.ok()) << statement << ": " << run.error;
    }
  }
  // The tables of the database and its schema version: what a refused open must
  // leave as it was.
  std::string Contents() {
    const std::unique_ptr<PgConnection> connection = Connect();
    if (!connection) return "no connection";
    const auto tables = connection->Run(
        "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables"
        " WHERE table_schema = current_schema()");
    std::string contents = tables.ok() && !tables.value->empty() ? SqlText(tables.value->front()[0]) : tables.error;
    if (const auto version = connection->Run("SELECT version::text FROM schema_version"); version.ok()) {
      for (const SqlRow& row : *version.value) contents += " version " + SqlText(row[0]);
    }
    return contents;
  }

  std::string url_;
};

TEST_F(PostgresStore, AnOldStoreIsMigratedForwardWithItsData) {
  RunScript(test::ReadFile(LIVEREC_TESTS_DIR "/fixtures/schema_v1_postgres.sql"));
  ASSERT_EQ(Contents(), "recordings,rooms,schema_version version 1");
  std::string error;
  std::unique_ptr<Store> store = OpenStore(url_, &error);
  ASSERT_NE(store, nullptr) << error;
  const auto rooms = store->Rooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error;
  ASSERT_EQ(rooms.value->size(), 1u);
  EXPECT_EQ(rooms.value->front().id, 3);
  EXPECT_EQ(rooms.value->front().title, "老房间");
  EXPECT_EQ(rooms.value->front().options.remuxMp4, true);
  EXPECT_EQ(rooms.value->front().lastLiveMs, 1765000100000);
  const auto history = store->Recordings(std::nullopt);
  ASSERT_TRUE(history.ok()) << history.error;
  ASSERT_EQ(history.value->size(), 2u);
  EXPECT_EQ(history.value->at(1).bytes, 123456789);
  EXPECT_DOUBLE_EQ(history.value->at(1).seconds, 600.5);
  EXPECT_FALSE(history.value->at(0).endedMs.has_value());
  // New rows continue the old ids.
  EXPECT_GT(store->AddRoom("https://example.test/s/new/", {}).value->id, 3);
  EXPECT_GT(*store->AddRecording(3, "/srv/live/next.flv", 1766000000000).value, 6);
  store.reset();
  EXPECT_EQ(Contents(), "nodes,recordings,rooms,schema_version version " + std::to_string(LatestSchemaVersion()));
  EXPECT_NE(OpenStore(url_, &error), nullptr) << "current, opened again: " << error;
}

TEST_F(PostgresStore, NewerAndForeignDatabasesAreRefusedAndLeftUnchanged) {
  struct Case {
    std::string name;
    std::string sql;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"newer schema",
       "CREATE TABLE schema_version (version INTEGER NOT NULL);\nINSERT INTO schema_version VALUES (" +
           std::to_string(LatestSchemaVersion() + 1) + ");\nCREATE TABLE rooms (id BIGINT, wholly_new TEXT);\n",
       "is newer than this liverec knows"},
      {"another program's database", "CREATE TABLE photos (id INTEGER, path TEXT);\n", "another program's tables"},
      {"a damaged version", "CREATE TABLE schema_version (version TEXT);\nINSERT INTO schema_version VALUES ('x');\n",
       "schema version is damaged"},
  };
  for (const Case& c : cases) {
    url_ = Server().CreateDatabase();
    ASSERT_NE(url_, "") << Server().problem();
    RunScript(c.sql);
    const std::string before = Contents();
    std::string error;
    EXPECT_EQ(OpenStore(url_, &error), nullptr) << c.name;
    EXPECT_NE(error.find("the store " + url_ + " cannot be used: "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(Contents(), before) << c.name << " was changed";
  }
}

// A server nobody runs, a database that is not there, and a server that never
// answers: each a one-line reason within the bound, without the password.
TEST_F(PostgresStore, ServersThatCannotBeUsedAreClearErrorsWithinTheBound) {
  const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(Server().port());
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const int unused = [] {
    const SilentListener probe;  // a port that was free a moment ago, closed again
    return probe.port();
  }();
  struct Case {
    std::string url;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"postgresql://postgres:secret@127.0.0.1:" + std::to_string(unused) + "/liverec?password=other",
       "Connection refused"},
      {base + "/no_such_database", "\"no_such_database\" does not exist"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(OpenStore(c.url, &error), nullptr) << c.url;
    EXPECT_LT(SecondsSince(start), 5) << c.url;
    EXPECT_NE(error.find("cannot be used: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("other"), std::string::npos) << error;
  }
  // libpq's shortest connect time-out is 2 s.
  std::string error;
  const auto start = Clock::now();
  EXPECT_EQ(PgConnection::Open("postgresql://postgres@127.0.0.1:" + std::to_string(silent.port()) + "/x",
                               {.connectSeconds = 2, .statementMs = 500, .answerMs = 1000}, &error),
            nullptr);
  EXPECT_LT(SecondsSince(start), 6) << error;
  EXPECT_NE(error.find("timeout"), std::string::npos) << error;

  // Several programs record the rooms of one PostgreSQL store.
  EXPECT_NE(LockStoreForRecording(url_, &error), nullptr);
  EXPECT_NE(LockStoreForRecording(url_, &error), nullptr);
}

TEST_F(PostgresStore, AServerThatGoesAwayFailsTheCallAndOneThatReturnsServesTheNext) {
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(url_, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_TRUE(store->AddRoom("https://example.test/s/a/", {}).ok());
  ASSERT_TRUE(Server().Stop()) << Server().problem();

  auto start = Clock::now();
  const auto lost = store->Rooms();
  EXPECT_FALSE(lost.ok());
  EXPECT_NE(lost.error.find("the connection to the PostgreSQL store " + url_ + " was lost"), std::string::npos)
      << lost.error;
  const auto unreachable = store->AddRoom("https://example.test/s/b/", {});
  EXPECT_FALSE(unreachable.ok());
  EXPECT_NE(unreachable.error.find("the PostgreSQL store " + url_ + " cannot be reached"), std::string::npos)
      << unreachable.error;
  EXPECT_LT(SecondsSince(start), 5);

  ASSERT_TRUE(Server().Start()) << Server().problem();
  const auto back = store->AddRoom("https://example.test/s/b/", {});
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_FALSE(back.value->existed);
  const auto rooms = store->Rooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error;
  EXPECT_EQ(rooms.value->size(), 2u);
}

// The rest of a transaction never runs outside it on a new connection: after the
// loss, statements fail until the caller's ROLLBACK, and nothing of it stays.
TEST_F(PostgresStore, ATransactionWhoseConnectionIsLostIsNotContinuedOutsideIt) {
  std::string error;
  ASSERT_NE(OpenStore(url_, &error), nullptr) << error;
  const std::unique_ptr<PgConnection> connection = Connect();
  ASSERT_NE(connection, nullptr);
  const SqlValue link = std::string("https://example.test/s/lost/");
  const SqlValue added = std::int64_t{1};
  ASSERT_TRUE(connection->Run("BEGIN").ok());
  ASSERT_TRUE(connection->Run("INSERT INTO rooms (link, added_ms) VALUES ($1, $2)", std::vector{link, added}).ok());
  ASSERT_TRUE(Server().Stop()) << Server().problem();
  ASSERT_TRUE(Server().Start()) << Server().problem();

  const auto lost = connection->Run("UPDATE rooms SET title = 'x'");
  EXPECT_FALSE(lost.ok());
  EXPECT_NE(lost.error.find("the server rolled its transaction back"), std::string::npos) << lost.error;
  const auto commit = connection->Run("COMMIT");
  EXPECT_FALSE(commit.ok());
  EXPECT_NE(commit.error.find("nothing of it was committed"), std::string::npos) << commit.error;
  EXPECT_TRUE(connection->Run("ROLLBACK").ok());
  const auto rooms = connection->Run("SELECT count(*) FROM rooms");
  ASSERT_TRUE(rooms.ok()) << rooms.error;
  EXPECT_EQ(SqlInteger(rooms.value->front()[0]), 0);
}

TEST_F(PostgresStore, AServerThatStopsAnsweringHoldsNoCallerBeyondTheBound) {
  const std::unique_ptr<PgConnection> connection = Connect({.connectSeconds = 2, .statementMs = 500, .answerMs = 1500});
  ASSERT_NE(connection, nullptr);

  // A statement that runs too long is ended by the server; the connection stays.
  auto start = Clock::now();
  const auto slow = connection->Run("SELECT pg_sleep(5)");
  EXPECT_FALSE(slow.ok());
  EXPECT_NE(slow.error.find("ran longer than 500 ms"), std::string::npos) << slow.error;
  EXPECT_LT(SecondsSince(start), 1.4);
  ASSERT_TRUE(connection->Run("SELECT 1").ok());

  // The session's server process stops: no answer comes at all.
  const auto backend = connection->Run("SELECT pg_backend_pid()");
  ASSERT_TRUE(backend.ok()) << backend.error;
  const pid_t pid = static_cast<pid_t>(SqlInteger(backend.value->front()[0]));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  start = Clock::now();
  const auto silent = connection->Run("SELECT 1");
  const double waited = SecondsSince(start);
  ::kill(pid, SIGCONT);
  EXPECT_FALSE(silent.ok());
  EXPECT_NE(silent.error.find("no answer within 1500 ms"), std::string::npos) << silent.error;
  EXPECT_GE(waited, 1.4);
  EXPECT_LT(waited, 3);
  const auto again = connection->Run("SELECT 2");
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(SqlInteger(again.value->front()[0]), 2);
}

// Values keep their kind and precision through the text form; a text PostgreSQL
// cannot hold is refused with the reason.
TEST_F(PostgresStore, ValuesKeepTheirPrecisionAndATextWithNulIsRefused) {
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(url_, &error);
  ASSERT_NE(store, nullptr) << error;
  const StoreId room = store->AddRoom("https://example.test/s/a/", {}).value->id;
  const StoreId id = *store->AddRecording(room, "/v/a.flv", -1).value;
  ASSERT_TRUE(store->EndRecording(id, 9'007'199'254'740'993, 9'007'199'254'740'993, 0.1, "stopped").ok());
  const auto entry = store->FindRecording(id);
  ASSERT_TRUE(entry.ok() && entry.value->has_value()) << entry.error;
  EXPECT_EQ((*entry.value)->startedMs, -1);
  EXPECT_EQ((*entry.value)->endedMs, 9'007'199'254'740'993);
  EXPECT_EQ((*entry.value)->bytes, 9'007'199'254'740'993);
  EXPECT_EQ((*entry.value)->seconds, 0.1);

  const auto refused = store->NoteRoomFacts(room, std::string("a\0b", 3), "");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error.find("NUL character"), std::string::npos) << refused.error;
  EXPECT_TRUE(store->NoteRoomFacts(room, "a", "").ok()) << "the store goes on";
}

// Messages name the store by its URL, never with its password.
TEST(PostgresUrl, MessagesShowTheUrlWithoutItsPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://u@h/db", "postgresql://u@h/db"},
      {"postgresql://h:5433/db", "postgresql://h:5433/db"},
      {"postgresql://u:s3cret@h:5433/db", "postgresql://u:***@h:5433/db"},
      {"postgres://u:p@ss@h/db?sslmode=require", "postgres://u:***@h/db?sslmode=require"},
      {"postgresql://u@h/db?password=x&sslmode=require", "postgresql://u@h/db?password=***&sslmode=require"},
      {"postgresql://u@h/db?sslmode=require&password=x", "postgresql://u@h/db?sslmode=require&password=***"},
      {"postgresql://u@h/db?application_name=mypassword=x", "postgresql://u@h/db?application_name=mypassword=x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlWithoutPassword(url), shown) << url;
}

}  // namespace
}  // namespace liverec
