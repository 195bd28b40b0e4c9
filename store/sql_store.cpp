/*
 * Implements the store on one SqlConnection. Each public method takes mutex_, runs statements
 * whose values are bound as $k parameters, and turns rows into Room or RecordingEntry through
 * fixed column lists whose order the row readers depend on. "{now}" in the SQL text is swapped for
 * the dialect's server-clock expression by WithNow before running. Writes made of several
 * statements run inside one WriteTransaction. Every write to rooms bumps roomWrites_, which
 * Revision pairs with the dialect's count of commits by others.
 */
#include "store/sql_store.h"

#include <chrono>
#include <cmath>

namespace liverec {
namespace {

// The order must match RoomFromRow's indexes 0 to 14. The last column gives the node only while
// its lease runs; otherwise it is NULL, which SqlText reads as "". Because it contains {now},
// every query using it must pass through WithNow.
constexpr std::string_view kRoomColumns =
    "id, link, name_template, output_directory, split_seconds, split_megabytes, remux_mp4,"
    " stall_timeout_seconds, monitored, added_ms, title, room_id, last_live_ms, state,"
    " CASE WHEN lease_until_ms >= {now} THEN node END";
// The order matches RecordingFromRow's indexes 0 to 9. There is no {now} here, so recording
// queries skip WithNow.
constexpr std::string_view kRecordingColumns =
    "id, room, file, started_ms, ended_ms, bytes, seconds, reason, mp4, node";

// This is the program's own clock, not the server's, and stamps added_ms.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Select(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + " " + std::string(rest);
}

// A row of kRoomColumns. A state this program does not know reads as waiting.
Room RoomFromRow(const SqlRow& row) {
  Room room;
  // A row with fewer than 15 columns gives a default Room rather than reading out of range.
  if (row.size() < 15) return room;
  room.id = SqlInteger(row[0]);
  room.link = SqlText(row[1]);
  room.options.nameTemplate = SqlText(row[2]);
  room.options.outputDirectory = SqlText(row[3]);
  room.options.splitSeconds = SqlNumber(row[4]);
  room.options.splitMegabytes = SqlNumber(row[5]);
  // A NULL leaves remuxMp4 unset, the same NULL that AddRoom stores when the option is absent.
  if (!SqlIsNull(row[6])) room.options.remuxMp4 = SqlInteger(row[6]) != 0;
  room.options.stallTimeoutSeconds = SqlNumber(row[7]);
  room.monitored = SqlInteger(row[8]) != 0;
  room.addedMs = SqlInteger(row[9]);
  room.title = SqlText(row[10]);
  room.roomId = SqlText(row[11]);
  if (!SqlIsNull(row[12])) room.lastLiveMs = SqlInteger(row[12]);
  // The node column is "" when no lease is running (see kRoomColumns).
  room.state = RoomStateFromName(SqlText(row[13])).value_or(RoomState::kWaiting);
  room.node = SqlText(row[14]);
  return room;
}

RecordingEntry RecordingFromRow(const SqlRow& row) {
  RecordingEntry entry;
  if (row.size() < 10) return entry;
  entry.id = SqlInteger(row[0]);
  entry.room = SqlInteger(row[1]);
  entry.file = SqlText(row[2]);
  entry.startedMs = SqlInteger(row[3]);
  // A NULL ended_ms leaves endedMs unset.
  if (!SqlIsNull(row[4])) entry.endedMs = SqlInteger(row[4]);
  entry.bytes = SqlInteger(row[5]);
  entry.seconds = SqlNumber(row[6]);
  entry.reason = SqlText(row[7]);
  entry.mp4 = SqlText(row[8]);
  entry.node = SqlText(row[9]);
  return entry;
}

// A number the store keeps: never NaN or infinite, never below 0.
double Stored(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

}  // namespace

SqlStore::SqlStore(std::unique_ptr<SqlConnection> connection, const SqlDialect& dialect)
    : dialect_(dialect), connection_(std::move(connection)) {}

// The link is checked before the lock is taken. The result gives the room's id and whether the
// link was already there. A new row is inserted only when the look-up finds none, and everything
// commits together.
StoreResult<AddedRoom> SqlStore::AddRoom(std::string_view link, const RoomOptions& options) {
  if (const std::string problem = RoomLinkProblem(link); !problem.empty()) return {std::nullopt, problem};
  const std::lock_guard lock(mutex_);
  const SqlValue linkValue = std::string(link);
  ++roomWrites_;
  WriteTransaction transaction(*connection_, dialect_);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  // Looked up first: an INSERT that meets the link would still use up an id.
  const auto existing = connection_->Run("SELECT id FROM rooms WHERE link = $1", {&linkValue, 1});
  if (!existing.ok()) return {std::nullopt, existing.error};
  AddedRoom added;
  if (!existing.value->empty()) {
    added = {SqlInteger(existing.value->front().at(0)), true};
  } else {
    // The order of these values is $1 to $8 of the INSERT below. The remux choice is stored as 1,
    // 0 or NULL.
    const SqlValue params[] = {
        linkValue,
        options.nameTemplate,
        options.outputDirectory,
        Stored(options.splitSeconds),
        Stored(options.splitMegabytes),
        options.remuxMp4 ? SqlValue(std::int64_t{*options.remuxMp4 ? 1 : 0}) : SqlValue(nullptr),
        Stored(options.stallTimeoutSeconds),
        NowMs(),
    };
    // ON CONFLICT: a backend whose transactions do not lock the table (PostgreSQL)
    // may meet a link another program added since the look-up.
    const auto inserted = connection_->Run(
        "INSERT INTO rooms (link, name_template, output_directory, split_seconds, split_megabytes, remux_mp4,"
        " stall_timeout_seconds, added_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
        " ON CONFLICT (link) DO NOTHING RETURNING id",
        params);
    if (!inserted.ok()) return {std::nullopt, inserted.error};
    // An empty RETURNING means ON CONFLICT skipped the row, so the room another program added is
    // read back inside the same transaction and reported as existing.
    if (!inserted.value->empty()) {
      added = {SqlInteger(inserted.value->front().at(0)), false};
    } else {
      const auto found = connection_->Run("SELECT id FROM rooms WHERE link = $1", {&linkValue, 1});
      if (!found.ok()) return {std::nullopt, found.error};
      // The row was neither inserted nor found, so it is an error rather than an id of 0.
      if (found.value->empty()) return {std::nullopt, "the room's link was neither added nor found"};
      added = {SqlInteger(found.value->front().at(0)), true};
    }
  }
  const StoreResult<bool> committed = transaction.Commit();
  if (!committed.ok()) return {std::nullopt, committed.error};
  return {added, {}};
}

// Returns every room, monitored or not, ordered by id.
StoreResult<std::vector<Room>> SqlStore::Rooms() {
  const std::lock_guard lock(mutex_);
  const auto rows = connection_->Run(WithNow(Select(kRoomColumns, "FROM rooms ORDER BY id")));
  if (!rows.ok()) return {std::nullopt, rows.error};
  std::vector<Room> rooms;
  rooms.reserve(rows.value->size());
  for (const SqlRow& row : *rows.value) rooms.push_back(RoomFromRow(row));
  return {std::move(rooms), {}};
}

// `where` supplies the FROM and WHERE text with one $1 bound to key, and only the first row is
// read. No row gives an empty optional, not an error.
StoreResult<std::optional<Room>> SqlStore::FindRoomWhere(std::string_view where, const SqlValue& key) {
  const std::lock_guard lock(mutex_);
  const auto rows = connection_->Run(WithNow(Select(kRoomColumns, where)), {&key, 1});
  if (!rows.ok()) return {std::nullopt, rows.error};
  if (rows.value->empty()) return {std::optional<Room>(), {}};
  return {RoomFromRow(rows.value->front()), {}};
}

StoreResult<std::optional<Room>> SqlStore::FindRoom(StoreId id) {
  return FindRoomWhere("FROM rooms WHERE id = $1", SqlValue(id));
}

StoreResult<std::optional<Room>> SqlStore::FindRoomByLink(std::string_view link) {
  return FindRoomWhere("FROM rooms WHERE link = $1", SqlValue(std::string(link)));
}

// The sql must end in RETURNING: the answer is true when a row came back, and false when no row
// had that id.
StoreResult<bool> SqlStore::Change(Table table, std::string_view sql, std::initializer_list<SqlValue> params) {
  const std::lock_guard lock(mutex_);
  // Counted before the statement: a failed one may still have changed a row.
  if (table == Table::kRooms) ++roomWrites_;
  const auto rows = connection_->Run(sql, {params.begin(), params.size()});
  if (!rows.ok()) return {std::nullopt, rows.error};
  return {!rows.value->empty(), {}};
}

StoreResult<bool> SqlStore::RemoveRoom(StoreId id) {
  return Change(Table::kRooms, "DELETE FROM rooms WHERE id = $1 RETURNING id", {id});
}

StoreResult<bool> SqlStore::SetMonitored(StoreId id, bool monitored) {
  return Change(Table::kRooms, "UPDATE rooms SET monitored = $2 WHERE id = $1 RETURNING id",
                {id, std::int64_t{monitored ? 1 : 0}});
}

StoreResult<bool> SqlStore::SetRoomState(StoreId id, RoomState state) {
  return Change(Table::kRooms, "UPDATE rooms SET state = $2 WHERE id = $1 RETURNING id",
                {id, std::string(RoomStateName(state))});
}

StoreResult<bool> SqlStore::NoteRoomFacts(StoreId id, std::string_view title, std::string_view roomId) {
  // An empty text keeps the stored value. Example: title "" with roomId "abc" changes only
  // room_id. $2 and $3 each appear twice but bind one value each.
  return Change(Table::kRooms,
      "UPDATE rooms SET title = CASE WHEN $2 = '' THEN title ELSE $2 END,"
      " room_id = CASE WHEN $3 = '' THEN room_id ELSE $3 END WHERE id = $1 RETURNING id",
      {id, std::string(title), std::string(roomId)});
}

StoreResult<bool> SqlStore::NoteLive(StoreId id, std::int64_t startedMs) {
  return Change(Table::kRooms, "UPDATE rooms SET last_live_ms = $2 WHERE id = $1 RETURNING id", {id, startedMs});
}

// The row is stamped with the node set through SetRecordingNode, or NULL when none is set.
StoreResult<StoreId> SqlStore::AddRecording(StoreId room, std::string_view file, std::int64_t startedMs) {
  // The HTTP API serves the files this table names: a name must say where the
  // file is without a current folder to read it against.
  if (!file.starts_with('/'))
    return {std::nullopt, "a recording's file needs an absolute path, not \"" + std::string(file) + "\""};
  const std::lock_guard lock(mutex_);
  // The order of these values is $1 to $4 of the INSERT.
  const SqlValue params[] = {room, std::string(file), startedMs,
                             recordingNode_.empty() ? SqlValue(nullptr) : SqlValue(recordingNode_)};
  const auto rows = connection_->Run(
      "INSERT INTO recordings (room, file, started_ms, node) VALUES ($1, $2, $3, $4) RETURNING id", params);
  if (!rows.ok()) return {std::nullopt, rows.error};
  if (rows.value->empty()) return {std::nullopt, "the recording was not added"};
  return {SqlInteger(rows.value->front().at(0)), {}};
}

StoreResult<bool> SqlStore::UpdateRecording(StoreId id, std::int64_t bytes, double seconds) {
  // Seconds pass through Stored, while bytes are written as given.
  return Change(Table::kRecordings, "UPDATE recordings SET bytes = $2, seconds = $3 WHERE id = $1 RETURNING id",
                {id, bytes, Stored(seconds)});
}

StoreResult<bool> SqlStore::EndRecording(StoreId id, std::int64_t endedMs, std::int64_t bytes, double seconds,
                                         std::string_view reason) {
  return Change(Table::kRecordings,
                "UPDATE recordings SET ended_ms = $2, bytes = $3, seconds = $4, reason = $5 WHERE id = $1 RETURNING id",
                {id, endedMs, bytes, Stored(seconds), std::string(reason)});
}

StoreResult<bool> SqlStore::SetRecordingMp4(StoreId id, std::string_view mp4) {
  return Change(Table::kRecordings, "UPDATE recordings SET mp4 = $2 WHERE id = $1 RETURNING id",
                {id, std::string(mp4)});
}

StoreResult<std::vector<RecordingEntry>> SqlStore::Recordings(std::optional<StoreId> room) {
  const std::lock_guard lock(mutex_);
  // The value 0 is never bound; it only gives roomValue a value when no room is asked for.
  const SqlValue roomValue = room.value_or(0);
  // Newest first, with id breaking ties between equal start times.
  const auto rows =
      room ? connection_->Run(
                 Select(kRecordingColumns, "FROM recordings WHERE room = $1 ORDER BY started_ms DESC, id DESC"),
                 {&roomValue, 1})
           : connection_->Run(Select(kRecordingColumns, "FROM recordings ORDER BY started_ms DESC, id DESC"));
  if (!rows.ok()) return {std::nullopt, rows.error};
  std::vector<RecordingEntry> entries;
  entries.reserve(rows.value->size());
  for (const SqlRow& row : *rows.value) entries.push_back(RecordingFromRow(row));
  return {std::move(entries), {}};
}

StoreResult<std::optional<RecordingEntry>> SqlStore::FindRecording(StoreId id) {
  const std::lock_guard lock(mutex_);
  const SqlValue key = id;
  const auto rows = connection_->Run(Select(kRecordingColumns, "FROM recordings WHERE id = $1"), {&key, 1});
  if (!rows.ok()) return {std::nullopt, rows.error};
  if (rows.value->empty()) return {std::optional<RecordingEntry>(), {}};
  return {RecordingFromRow(rows.value->front()), {}};
}

// Every "{now}" is replaced with the dialect's nowMs text, so statements read the database
// server's clock rather than each program's own clock.
std::string SqlStore::WithNow(std::string_view sql) const {
  std::string text(sql);
  for (std::size_t at = text.find("{now}"); at != std::string::npos; at = text.find("{now}", at)) {
    text.replace(at, 5, dialect_.nowMs);
  }
  return text;
}

// Callers must already hold mutex_; this only substitutes {now} and binds params in order as $1,
// $2 and so on.
StoreResult<std::vector<SqlRow>> SqlStore::RunLocked(std::string_view sql, std::initializer_list<SqlValue> params) {
  return connection_->Run(WithNow(sql), {params.begin(), params.size()});
}

// There is no revision when the dialect has no query for commits by others, or when that query
// fails or returns nothing. Otherwise it pairs the first column of that query with this store's
// own roomWrites_.
std::optional<RoomsRevision> SqlStore::Revision() {
  if (dialect_.commitsByOthersQuery.empty()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const auto rows = connection_->Run(dialect_.commitsByOthersQuery);
  if (!rows.ok() || rows.value->empty() || rows.value->front().empty()) return std::nullopt;
  return RoomsRevision{SqlInteger(rows.value->front().at(0)), roomWrites_};
}

}  // namespace liverec
