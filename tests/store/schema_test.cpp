// The schema on SQLite: an old store migrated forward with its data; files that
// are damaged, are no store or are newer than the program refused and left
// unchanged, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/open_store.h"
#include "store/schema.h"
#include "store/sqlite_connection.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

// Runs the statements of `sql` (each ending with ";" at a line's end) on the
// database file `path`.
void MakeDatabase(const std::string& path, const std::string& sql) {
  std::string error;
  const std::unique_ptr<SqliteConnection> connection = SqliteConnection::Open(path, &error);
  ASSERT_NE(connection, nullptr) << error;
  std::size_t start = 0;
  for (std::size_t end = sql.find(";\n"); end != std::string::npos; end = sql.find(";\n", start)) {
    std::string statement = sql.substr(start, end - start);
    start = end + 2;
    while (statement.starts_with("--")) statement.erase(0, statement.find('\n') + 1);
    const auto run = connection->Run(statement);
    ASSERT_TRUE(run.ok()) << statement << ": " << run.error;
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Schema, AnOldStoreIsMigratedForwardWithItsData) {
  const test::TempDir folder;
  const std::string path = folder.File("old.db");
  MakeDatabase(path, test::ReadFile(LIVEREC_TESTS_DIR "/fixtures/schema_v1.sql"));
  std::string error;
  std::unique_ptr<Store> store = OpenStore(path, &error);
  ASSERT_NE(store, nullptr) << error;

  const auto rooms = store->Rooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error;
  ASSERT_EQ(rooms.value->size(), 1u);
  const Room& room = rooms.value->front();
  EXPECT_EQ(room.id, 3);
  EXPECT_EQ(room.link, "https://example.test/s/kept/");
  EXPECT_EQ(room.title, "老房间");
  EXPECT_EQ(room.options.outputDirectory, "/srv/live");
  EXPECT_EQ(room.options.splitSeconds, 1800);
  EXPECT_EQ(room.options.remuxMp4, true);
  EXPECT_EQ(room.lastLiveMs, 1765000100000);
  const auto history = store->Recordings(std::nullopt);
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history.value->size(), 2u);
  EXPECT_EQ(history.value->at(0).id, 6);
  EXPECT_FALSE(history.value->at(0).endedMs.has_value());
  EXPECT_EQ(history.value->at(1).room, 2) << "the removed room's recording keeps its id";
  EXPECT_EQ(history.value->at(1).bytes, 123456789);
  EXPECT_EQ(history.value->at(1).mp4, "/srv/live/old.mp4");
  // New rows continue the old ids.
  EXPECT_GT(store->AddRoom("https://example.test/s/new/", {}).value->id, 3);
  EXPECT_GT(*store->AddRecording(3, "/srv/live/next.flv", 1766000000000).value, 6);
  store.reset();

  const std::unique_ptr<SqliteConnection> raw = SqliteConnection::Open(path, &error);
  ASSERT_NE(raw, nullptr);
  const auto version = raw->Run("SELECT version FROM schema_version");
  ASSERT_TRUE(version.ok() && version.value->size() == 1u);
  EXPECT_EQ(SqlInteger(version.value->front()[0]), LatestSchemaVersion());
  const auto mode = raw->Run("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(SqlText(mode.value->front()[0]), "wal");
  // Opened again, it is current: nothing more to do.
  EXPECT_NE(OpenStore(path, &error), nullptr) << error;
}

// What cannot be a store is refused with the reason, and the file keeps every
// byte; nothing crashes.
TEST(Schema, DamagedForeignAndNewerFilesAreRefusedAndLeftUnchanged) {
  const test::TempDir folder;
  // A real store, to damage.
  const std::string good = folder.File("good.db");
  {
    std::string error;
    std::unique_ptr<Store> store = OpenStore(good, &error);
    ASSERT_NE(store, nullptr) << error;
    for (int i = 0; i < 200; ++i) store->AddRoom("https://example.test/s/" + std::to_string(i) + "/", {});
  }
  const std::string goodBytes = test::ReadFile(good);
  ASSERT_GT(goodBytes.size(), 8192u);

  struct Case {
    std::string name;
    std::string bytes;     // the file's content, or "" with `sql`
    std::string sql;       // statements that make the database
    std::string reason;    // part of the error
  };
  std::string pagesScrambled = goodBytes;
  for (std::size_t i = 4096 + 100; i < pagesScrambled.size(); i += 7) pagesScrambled[i] = static_cast<char>(i * 31);
  const std::string newer = "CREATE TABLE schema_version (version INTEGER NOT NULL);\n"
                            "INSERT INTO schema_version VALUES (" + std::to_string(LatestSchemaVersion() + 1) +
                            ");\nCREATE TABLE rooms (id INTEGER PRIMARY KEY, wholly_new TEXT);\n";
  const std::vector<Case> cases = {
      {"text", "this is no database, only a few words\n", "", "damaged or is no database"},
      {"random", std::string(5000, '\x5a'), "", "damaged or is no database"},
      {"truncated header", goodBytes.substr(0, 60), "", "damaged or is no database"},
      {"half a store", goodBytes.substr(0, goodBytes.size() / 2), "", "damaged"},
      {"scrambled pages", pagesScrambled, "", "damaged"},
      {"newer schema", "", newer, "is newer than this liverec knows"},
      {"another program's database", "", "CREATE TABLE photos (id INTEGER, path TEXT);\n", "another program's"},
      {"a damaged version", "", "CREATE TABLE schema_version (version TEXT);\nINSERT INTO schema_version VALUES ('x');\n",
       "schema version is damaged"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.File(c.name + ".db");
    if (c.sql.empty()) {
      WriteBytes(path, c.bytes);
    } else {
      MakeDatabase(path, c.sql);
    }
    const std::string before = test::ReadFile(path);
    std::string error;
    EXPECT_EQ(OpenStore(path, &error), nullptr) << c.name;
    EXPECT_NE(error.find("the store " + path + " cannot be used: "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(test::ReadFile(path), before) << c.name << " was changed";
  }
}

TEST(Schema, AFolderOrAnUnreadableFileIsAClearError) {
  const test::TempDir folder;
  std::string error;
  EXPECT_EQ(OpenStore(folder.path(), &error), nullptr);
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
  if (geteuid() != 0) {
    const std::string locked = folder.File("locked") + "/store.db";
    std::filesystem::create_directory(folder.File("locked"));
    std::filesystem::permissions(folder.File("locked"), std::filesystem::perms::none);
    EXPECT_EQ(OpenStore(locked, &error), nullptr);
    std::filesystem::permissions(folder.File("locked"), std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace liverec
