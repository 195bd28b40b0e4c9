// Many connections on the few shared receive loops: each gets its own bytes in
// order, a Close inside one callback leaves the others of its loop flowing, the
// loops' threads do not grow with the connections, a stream in bursts and quiet
// windows arrives whole, and a callback that blocks holds only its own loop and
// never another connection's Close.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/flv_downloader.h"
#include "capture/socket_client.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// One connection and what its callback saw.
struct Stream {
  enum class Behaviour { kRecord, kCloseInCallback, kBlock };

  explicit Stream(Behaviour what) : behaviour(what) { client.SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath()); }

  CaptureError Connect(const std::string& address) {
    ConnectOptions options;
    options.verify = AcceptAnyCertificate;
    const CaptureError error = client.Connect(address, 443, &Stream::OnEvent, this, options);
    if (error == CaptureError::kOk) client.Send("GET / HTTP/1.1\r\n\r\n");
    return error;
  }

  static void OnEvent(const ConnectionEvent* event) {
    auto* self = static_cast<Stream*>(event->receiver);
    std::unique_lock lock(self->mutex);
    self->threads.push_back(::gettid());
    self->owned = self->owned && self->client.OwnsEvent(event);
    const auto data = SocketClient::GetEventData(event);
    self->bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (event->kind == EventKind::Closed) ++self->closed;
    if (self->behaviour == Behaviour::kCloseInCallback) {
      lock.unlock();
      self->client.Close();
    } else if (self->behaviour == Behaviour::kBlock && !self->blocked) {
      // A write to a disk that does not answer: bounded, so that a failing test ends.
      self->blocked = true;
      self->changed.notify_all();
      self->changed.wait_for(lock, 20s, [self] { return self->released; });
    }
  }

  std::string Bytes() {
    std::lock_guard lock(mutex);
    return bytes;
  }
  int Closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  const Behaviour behaviour;
  SocketClient client;
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;           // guarded by mutex
  std::vector<pid_t> threads;  // of each event; guarded by mutex
  int closed = 0;              // Closed events; guarded by mutex
  bool owned = true;           // every event was the client's own; guarded by mutex
  bool blocked = false;        // guarded by mutex
  bool released = false;       // guarded by mutex
};

TEST(ReceiveLoop, ManyConnectionsShareTheLoopsAndEachKeepsItsBytes) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(70, dir, "send: hello \npause: 100\nsend-pattern: 60000\npause: 100\nsend: end\nclose\n");
  ASSERT_TRUE(server.ready());
  const std::string whole = "hello " + test::Pattern(60000) + "end";
  {  // The first connection makes the loops.
    Stream warm_up(Stream::Behaviour::kRecord);
    ASSERT_EQ(warm_up.Connect(server.address()), CaptureError::kOk);
  }
  const int threads = test::CountThreads();
  const int descriptors = test::CountDescriptors();

  constexpr int kConnections = 40;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int index = 0; index < kConnections; ++index) {
    // Every fourth ends its connection inside its first callback, while the other
    // connections of its loop go on.
    streams.push_back(std::make_unique<Stream>(index % 4 == 0 ? Stream::Behaviour::kCloseInCallback
                                                              : Stream::Behaviour::kRecord));
    ASSERT_EQ(streams.back()->Connect(server.address()), CaptureError::kOk) << index;
  }
  EXPECT_EQ(test::CountThreads(), threads) << "connections add no thread";

  for (int index = 0; index < kConnections; ++index) {
    Stream& stream = *streams[index];
    if (stream.behaviour == Stream::Behaviour::kCloseInCallback) continue;
    EXPECT_TRUE(test::WaitUntil([&] { return stream.Closed() == 1; }, 15s)) << index;
    std::lock_guard lock(stream.mutex);
    EXPECT_EQ(stream.bytes, whole) << index;
    EXPECT_TRUE(stream.owned) << index;
  }
  for (int index = 0; index < kConnections; index += 4) {
    Stream& stream = *streams[index];
    std::lock_guard lock(stream.mutex);
    EXPECT_EQ(stream.threads.size(), 1u) << index << ": no event after a Close inside the callback";
    EXPECT_EQ(stream.closed, 0) << index;
    EXPECT_TRUE(whole.starts_with(stream.bytes)) << index;
  }
  streams.clear();
  EXPECT_EQ(test::CountThreads(), threads);
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountDescriptors() == descriptors; }, 5s))
      << test::CountDescriptors() << " descriptors, " << descriptors << " before";
}

// A live stream whose server writes large pieces a few times a second, between
// quiet windows, then one piece larger than an event's block, the connection
// left open: every byte arrives in order and soon, with no read at the end of a
// quiet window and none after the socket was found empty to hold anything back.
TEST(ReceiveLoop, BurstsBetweenQuietWindowsArriveWholeWhileTheStreamStaysOpen) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  std::string script = "send: hello \n";
  std::string whole = "hello ";
  for (int burst = 0; burst < 6; ++burst) {
    script += "pause: 150\nsend-pattern: 70000\n";
    whole += test::Pattern(70000);
  }
  script += "pause: 300\nsend-pattern: 400000\nsend: tail\nmark: sent\n";
  whole += test::Pattern(400000) + "tail";
  test::TestServer server(72, dir, script);
  ASSERT_TRUE(server.ready());
  Stream stream(Stream::Behaviour::kRecord);
  ASSERT_EQ(stream.Connect(server.address()), CaptureError::kOk);
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileExists(dir.File("sent")); }, 15s));
  // Generous against a busy machine; a window is 50 ms.
  EXPECT_TRUE(test::WaitUntil([&] { return stream.Bytes().size() >= whole.size(); }, 3s))
      << stream.Bytes().size() << " of " << whole.size();
  EXPECT_TRUE(stream.Bytes() == whole);
  EXPECT_EQ(stream.Closed(), 0);
  stream.client.Close();
}

TEST(ReceiveLoop, ABlockedCallbackHoldsOnlyItsOwnLoopAndNoOtherClose) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // The stream stays open after its bytes.
  test::TestServer server(71, dir, "send: hello \npause: 300\nsend-pattern: 30000\nmark: sent\n");
  ASSERT_TRUE(server.ready());
  const std::string whole = "hello " + test::Pattern(30000);

  constexpr int kConnections = 12;
  std::vector<std::unique_ptr<Stream>> streams;
  streams.push_back(std::make_unique<Stream>(Stream::Behaviour::kBlock));
  ASSERT_EQ(streams[0]->Connect(server.address()), CaptureError::kOk);
  Stream& blocker = *streams[0];
  {
    std::unique_lock lock(blocker.mutex);
    ASSERT_TRUE(blocker.changed.wait_for(lock, 5s, [&] { return blocker.blocked; }));
  }
  const pid_t blocked_loop = [&] {
    std::lock_guard lock(blocker.mutex);
    return blocker.threads.front();
  }();
  for (int index = 1; index < kConnections; ++index) {
    streams.push_back(std::make_unique<Stream>(Stream::Behaviour::kRecord));
    ASSERT_EQ(streams.back()->Connect(server.address()), CaptureError::kOk) << index;
  }
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileExists(dir.File("sent")); }, 10s));
  // Every connection's bytes have been sent; those of the other loops arrive whole.
  const auto served_elsewhere = [&](Stream& stream) {
    std::lock_guard lock(stream.mutex);
    return !stream.threads.empty() && stream.threads.front() != blocked_loop;
  };
  int elsewhere = 0;
  const auto deadline = Clock::now() + 3s;
  for (int index = 1; index < kConnections; ++index) {
    Stream& stream = *streams[index];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!test::WaitUntil([&] { return stream.Bytes() == whole; }, std::max(left, 0ms))) continue;
    EXPECT_TRUE(served_elsewhere(stream)) << index;
    ++elsewhere;
  }
  EXPECT_GE(elsewhere, 1) << "the other loops went on";

  // The connections that wait behind the blocked callback are closed without
  // waiting for it, each handing what has arrived to its callback on this thread.
  int waiting = 0;
  for (int index = 1; index < kConnections; ++index) {
    Stream& stream = *streams[index];
    if (stream.Bytes() == whole) continue;
    ++waiting;
    const auto started_at = Clock::now();
    stream.client.Close();
    EXPECT_LT(Clock::now() - started_at, 1s) << index;
    std::lock_guard lock(stream.mutex);
    EXPECT_EQ(stream.bytes, whole) << index;
    ASSERT_FALSE(stream.threads.empty()) << index;
    EXPECT_EQ(stream.threads.back(), ::gettid()) << index;
    EXPECT_EQ(stream.closed, 0) << index;
  }
  EXPECT_GE(waiting, 1) << "some connections share the blocked loop";

  {
    std::lock_guard lock(blocker.mutex);
    blocker.released = true;
  }
  blocker.changed.notify_all();
  blocker.client.Close();
  EXPECT_EQ(blocker.Bytes(), whole) << "the rest of the blocked connection's bytes follow";
}

}  // namespace
}  // namespace liverec
