// The rooms waited for in the window, kept in the room store: they come back as
// waiting rows at the next start until the user stops them; while another program
// holds the store's recording lock, it records them; a store that cannot be
// opened leaves the window as it was. The window on Qt's offscreen platform
// against the demo platform, with the store in a folder of the test's own
// ($XDG_DATA_HOME).
#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo_server.h"
#include "platform/ui.h"
#include "store/open_store.h"
#include "window_fixture.h"

namespace liverec {
namespace {

using std::chrono::seconds;

// $XDG_DATA_HOME in a fresh folder for the test's lifetime, so that the default
// store is the test's own. A base class: it is set before the window starts.
// With `storeContent`, the default store's file holds that beforehand.
class DataHomeInTempFolder {
 protected:
  explicit DataHomeInTempFolder(const char* storeContent) {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) old_ = old;
    setenv("XDG_DATA_HOME", dataHome_.path().c_str(), 1);
    if (storeContent != nullptr) {
      std::filesystem::create_directories(dataHome_.File("liverec"));
      std::ofstream(StorePath(), std::ios::binary) << storeContent;
    }
  }
  std::string StorePath() const { return dataHome_.File("liverec/liverec.db"); }
  ~DataHomeInTempFolder() {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  test::TempDir dataHome_;
  std::optional<std::string> old_;
};

class KeptRoomsTest : public DataHomeInTempFolder, public test::RecordingEndToEnd {
 protected:
  // The default store (holding `storeContent` when given); rooms that are not
  // live are checked every second.
  explicit KeptRoomsTest(const char* storeContent = nullptr)
      : DataHomeInTempFolder(storeContent), RecordingEndToEnd(std::string()) {
    TaskOptions options;
    options.poll = seconds(1);
    SetDefaultTaskOptions(options);
  }

  // Waits until the window knows what becomes of the rooms waited for.
  bool WaitUntilOpened() {
    return test::WaitFor([&] { return kept_->keeping() != KeptRooms::Keeping::kOpening; }, seconds(10));
  }

  std::string StatusLine() const {
    return window_->findChild<QLabel*>(QStringLiteral("状态栏"))->text().toStdString();
  }

  // The user submits `room`, is told it is not live, and waits for it.
  void WaitForRoom(const std::string& room) {
    AnswerNextQuestion(QMessageBox::Yes);
    Submit(room);
  }

  // The store as another program sees it: the rooms with whether each is monitored.
  std::vector<std::pair<std::string, bool>> StoredRooms() {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore("", &error);
    EXPECT_NE(store, nullptr) << error;
    std::vector<std::pair<std::string, bool>> rooms;
    if (store == nullptr) return rooms;
    const StoreResult<std::vector<Room>> all = store->Rooms();
    EXPECT_TRUE(all.ok()) << all.error;
    if (all.ok()) {
      for (const Room& room : *all.value) rooms.emplace_back(room.link, room.monitored);
    }
    return rooms;
  }

  bool WaitForStatus(int row, const std::string& status) {
    return test::WaitFor([&] { return Status(row) == status; }, seconds(30));
  }
};

// Two rooms waited for come back at the next start as waiting rows (their share
// links in 地址), and one records when its live comes; 停止录制 on a restored row
// stops monitoring its room, which the following start does not restore, while
// the other comes back again.
TEST_F(KeptRoomsTest, RoomsWaitedForComeBackAtTheNextStartUntilStopped) {
  SetUpDemo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(WaitUntilOpened());
  EXPECT_EQ(kept_->keeping(), KeptRooms::Keeping::kKept) << StatusLine();
  for (const char* room : {"later", "ended"}) {
    WaitForRoom(room);
    ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == (room[0] == 'l' ? 1 : 2); }, seconds(10)));
  }
  ASSERT_TRUE(WaitForStatus(0, "等待开播"));
  ASSERT_TRUE(WaitForStatus(1, "等待开播"));
  const std::string later = demo_->ShareLink("later");
  const std::string other = demo_->ShareLink("ended");
  using Stored = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(StoredRooms(), (Stored{{later, true}, {other, true}}));

  // The restored rows come in the order their tasks start.
  Restart();
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 2; }, seconds(10)));
  const int laterRow = Cell(0, 1) == later ? 0 : 1;
  EXPECT_EQ(Cell(laterRow, 1), later);
  EXPECT_EQ(Cell(1 - laterRow, 1), other);
  for (int row : {0, 1}) {
    EXPECT_TRUE(WaitForStatus(row, "等待开播")) << row;
    EXPECT_FALSE(Cell(row, 5).empty()) << "the row has its task's thread";
  }
  // A restored row is the room's waiting task: the live is recorded.
  ASSERT_TRUE(demo_->Control("later", "live"));
  ASSERT_TRUE(WaitForStatus(laterRow, "录制中"));
  ChooseFromRowMenu(laterRow, "停止录制");
  ASSERT_TRUE(WaitForStatus(laterRow, "已停止"));
  EXPECT_EQ(Status(1 - laterRow), "等待开播");

  Restart();
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  EXPECT_EQ(Cell(0, 1), other);
  EXPECT_EQ(Status(0), "等待开播");
  WaitWithEvents(300);
  EXPECT_EQ(List()->rowCount(), 1);
  // The stopped room stays in the store, not monitored.
  EXPECT_EQ(StoredRooms(), (Stored{{later, false}, {other, true}}));
  // Waited for again, it is monitored again.
  ASSERT_TRUE(demo_->Control("later", "end"));
  WaitForRoom("later");
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 2; }, seconds(10)));
  Restart();
  EXPECT_EQ(StoredRooms(), (Stored{{later, true}, {other, true}}));
  EXPECT_TRUE(test::WaitFor([&] { return List()->rowCount() == 2; }, seconds(10)));
}

// Closing the window is no stop: the rooms stay monitored.
TEST_F(KeptRoomsTest, ClosingTheWindowKeepsTheRoomsMonitored) {
  SetUpDemo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(WaitUntilOpened());
  WaitForRoom("later");
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  Restart();
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  Restart();
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  EXPECT_EQ(Status(0), "等待开播");
}

// While another program (liverec serve) holds the store's recording lock, the
// window restores nothing and says so; a room waited for goes to the store for
// that program, without a row of the window's own.
TEST_F(KeptRoomsTest, WhileAnotherProgramRecordsTheStoreTheWindowLeavesItsRoomsToIt) {
  SetUpDemo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(WaitUntilOpened());
  WaitForRoom("later");
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  std::string error;
  EXPECT_EQ(LockStoreForRecording("", &error), nullptr) << "the window holds the lock";
  std::unique_ptr<RecordingLock> service;
  Restart([&] { service = LockStoreForRecording("", &error); });
  ASSERT_NE(service, nullptr) << error;
  ASSERT_TRUE(WaitUntilOpened());
  EXPECT_EQ(kept_->keeping(), KeptRooms::Keeping::kRecordedByService);
  EXPECT_TRUE(test::StartsWith(StatusLine(), "已保存的房间由另一个程序录制，本窗口不录制它们：")) << StatusLine();
  WaitWithEvents(300);
  EXPECT_EQ(List()->rowCount(), 0);

  WaitForRoom("ended");
  ASSERT_TRUE(WaitForMessages(2));
  const std::string other = demo_->ShareLink("ended");
  ASSERT_TRUE(test::WaitFor([&] { return StoredRooms().size() == 2; }, seconds(10)));
  EXPECT_EQ(StoredRooms().back(), std::make_pair(other, true));
  EXPECT_TRUE(test::WaitFor([&] { return StatusLine() == "已保存，由录制已保存房间的程序录制：" + other; }, seconds(10)))
      << StatusLine();
  EXPECT_EQ(List()->rowCount(), 0);
}

// A store that cannot be opened (a damaged file) leaves the window as it was:
// it says why once, a room waited for gets its waiting row for the session, and
// the file is left as it was.
class DamagedStoreTest : public KeptRoomsTest {
 protected:
  DamagedStoreTest() : KeptRoomsTest(kDamaged) {}
  static constexpr char kDamaged[] = "this is no database, but it must stay as it is\n";
};

TEST_F(DamagedStoreTest, TheWindowWorksAsWithoutAStoreAndSaysWhy) {
  SetUpDemo({.liveAfterSeconds = 3600});
  ASSERT_TRUE(WaitUntilOpened());
  EXPECT_EQ(kept_->keeping(), KeptRooms::Keeping::kNotKept);
  EXPECT_TRUE(test::StartsWith(StatusLine(), "等待开播的房间不会保存：")) << StatusLine();
  WaitForRoom("later");
  ASSERT_TRUE(test::WaitFor([&] { return List()->rowCount() == 1; }, seconds(10)));
  EXPECT_EQ(Status(0), "等待开播");
  Restart();
  WaitWithEvents(300);
  EXPECT_EQ(List()->rowCount(), 0);
  EXPECT_EQ(test::ReadFile(StorePath()), kDamaged);
}

}  // namespace
}  // namespace liverec
