// The room and recording objects: their keys, nulls and times, parsed strictly
// by Python's JSON reader.
#include "store/store_json.h"

#include <gtest/gtest.h>

#include <sstream>

#include "demo_server.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

TEST(StoreJson, TimesAreIsoUtcWithMilliseconds) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797146498123, "2026-12-13T07:21:38.123Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(IsoTimeUtc(ms), text) << ms;
}

TEST(StoreJson, RoomsAndRecordingsAreStrictJsonWithTheirKeys) {
  Room bare;
  bare.id = 1;
  bare.link = "https://example.test/s/a/";
  bare.addedMs = 1797146498123;
  Room full = bare;
  full.id = 2;
  full.link = "https://example.test/s/\"q\"\\/";
  full.monitored = false;
  full.state = RoomState::kReconnecting;
  full.title = "直播\x01\xff";
  full.roomId = "42";
  full.lastLiveMs = 1797146499000;
  full.options = {"{room}", "/v", 600, 512.5, true, 45};
  full.node = "node-1";
  RecordingEntry running{7, 2, "/v/42.flv", 1797146499000, std::nullopt, 1024, 1.5, "", "", ""};
  RecordingEntry ended{8,     99,         "/v/42 b.flv",   1797146499000, 1797146599000, 4096,
                       100.25, "live_ended", "/v/42 b.mp4", "node-1"};
  const NodeInfo node{"node-1", 1797146499000, 50, 3, 2, true};

  const std::string rooms = RoomsJson(std::vector<Room>{bare, full});
  const std::string recordings = RecordingsJson(std::vector<RecordingEntry>{running, ended});
  // Python reads each strictly and prints what the tests compare.
  const std::string script =
      "import json,sys\n"
      "rooms=json.loads(sys.argv[1]); recs=json.loads(sys.argv[2])\n"
      "print(json.dumps(rooms, sort_keys=True, ensure_ascii=True))\n"
      "print(json.dumps(recs, sort_keys=True, ensure_ascii=True))\n"
      "print(json.dumps(json.loads(sys.argv[3])))\n"
      "print(json.dumps(json.loads(sys.argv[4]), sort_keys=True))\n";
  const test::ProcessResult parsed = test::RunProcess(
      {"python3", "-c", script, rooms, recordings, RoomsJson({}), NodesJson(std::vector<NodeInfo>{node})});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err << rooms << recordings;
  const std::vector<std::string> expected = {
      R"([{"added": "2026-12-13T07:21:38.123Z", "id": 1, "last_live": null, "link": "https://example.test/s/a/", )"
      R"("monitored": true, "node": null, "options": {"name": null, "output": null, "remux": null, "split_size": null, )"
      R"("split_time": null, "stall_timeout": null}, "room_id": null, "state": "waiting", "title": null}, )"
      R"({"added": "2026-12-13T07:21:38.123Z", "id": 2, "last_live": "2026-12-13T07:21:39.000Z", )"
      R"("link": "https://example.test/s/\"q\"\\/", "monitored": false, "node": "node-1", "options": {"name": "{room}", )"
      R"("output": "/v", "remux": "mp4", "split_size": 512.5, "split_time": 600.0, "stall_timeout": 45.0}, )"
      R"("room_id": "42", "state": "reconnecting", "title": "\u76f4\u64ad\u0001\ufffd"}])",
      R"([{"bytes": 1024, "ended": null, "file": "/v/42.flv", "id": 7, "mp4": null, "node": null, "reason": null, )"
      R"("room": 2, )"
      R"("seconds": 1.5, "started": "2026-12-13T07:21:39.000Z"}, {"bytes": 4096, "ended": "2026-12-13T07:23:19.000Z", )"
      R"("file": "/v/42 b.flv", "id": 8, "mp4": "/v/42 b.mp4", "node": "node-1", "reason": "live_ended", "room": 99, )"
      R"("seconds": 100.25, "started": "2026-12-13T07:21:39.000Z"}])",
      "[]",
      R"([{"alive": true, "capacity": 50, "heartbeat": "2026-12-13T07:21:39.000Z", "name": "node-1", )"
      R"("recordings": 2, "rooms": 3}])",
  };
  std::istringstream lines(parsed.out);
  for (const std::string& want : expected) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, want);
  }
}

}  // namespace
}  // namespace liverec
