// A request on the UI thread keeps the event loop turning while it waits, and an
// event handler may make a request of its own meanwhile. Qt Core stands in for
// the window: only this test of the HTTP client links it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <string>

#include "http/web_request.h"
#include "web_servers.h"

namespace liverec {
namespace {

TEST(WebRequestEvents, EventsRunWhileAnswerIsAwaited) {
  int argc = 1;
  char name[] = "web_request_events_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  test::TestServers servers;

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(10);

  std::string nested;
  QTimer::singleShot(200, [&] { nested = WebRequest(servers.Url("/echo")); });

  std::string status;
  const std::string slow = WebRequest(servers.Url("/slow"), 0, {}, nullptr, nullptr, {}, nullptr, false, {}, {},
                                      {}, {}, {}, 5, nullptr, &status);
  EXPECT_EQ(slow, "slow answer");
  EXPECT_EQ(status, "200 OK");
  // The answer takes a second; events were handled many times meanwhile.
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(nested.starts_with("GET /echo\n")) << nested;
}

}  // namespace
}  // namespace liverec
