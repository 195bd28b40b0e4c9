/*
 * Carries statements to a PostgreSQL server through the bound libpq entry points and turns the
 * answers into rows of SqlValues. Open checks that libpq loaded, builds the object and calls
 * Connect, which opens a non-blocking connection and then sets the session time-outs through
 * Exchange itself, so connection_ must already be set by then. Run is the callers' entry: it deals
 * with a transaction lost with its connection, reconnects once when there is no connection, then
 * hands over to Exchange. Exchange sends text parameters, polls the socket against one deadline
 * and decodes every result. Any loss goes through Lose, which drops the handle and notes whether a
 * transaction went with it.
 */
#include "store/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/log.h"
#include "store/pg_library.h"

namespace liverec {
namespace {

// The types of result columns read as numbers: fixed in every PostgreSQL.
constexpr Oid kBoolType = 16;
constexpr Oid kInt8Type = 20;
constexpr Oid kInt2Type = 21;
constexpr Oid kInt4Type = 23;
constexpr Oid kOidType = 26;
constexpr Oid kFloat4Type = 700;
constexpr Oid kFloat8Type = 701;
// Read as a double, so a numeric becomes the double nearest its decimal text.
constexpr Oid kNumericType = 1700;

// How long a transaction may stay open without a statement before the server
// ends the session: a program that hangs inside one cannot hold its row locks.
constexpr int kIdleInTransactionMs = 60000;

// libpq's messages end with a newline and may run over several lines; the user
// gets one.
std::string OneLine(const char* message) {
  std::string line;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t' || *c == '\r') {
      // A run of line breaks and tabs becomes one space: "a\n\tb\n" gives "a b " here and "a b"
      // once the trailing space is trimmed below.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "no reason given" : line;
}

// libpq prints the server's notices (a ROLLBACK outside a transaction, say) on
// standard error unless told otherwise: they go to the log instead.
void LogNotice(void*, const char* message) { Log(LogLevel::kDebug, "store", "PostgreSQL: " + OneLine(message)); }

// A parameter as PostgreSQL reads it in text form; nullopt for a text it cannot
// hold (a NUL character).
std::optional<std::string> AsText(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, *number);  // shortest exact form; "nan", "inf"
    return std::string(digits, written.ptr);
  }
  // Exchange sends nulls as null pointers before calling this, so only a string is left here;
  // std::get throws if it is anything else.
  const std::string& text = std::get<std::string>(value);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// Decodes one non-null column value by its type; when from_chars cannot read a number from the
// text, the break falls through and the value is kept as text.
SqlValue FromText(Oid type, const char* text, int size) {
  const char* end = text + size;
  switch (type) {
    case kBoolType:
      // PostgreSQL writes a boolean as "t" or "f" in text form, so "t" gives 1 and anything else
      // 0.
      return std::int64_t{size > 0 && text[0] == 't' ? 1 : 0};
    case kInt8Type:
    case kInt2Type:
    case kInt4Type:
    case kOidType: {
      std::int64_t integer = 0;
      if (std::from_chars(text, end, integer).ec == std::errc()) return integer;
      break;
    }
    case kFloat4Type:
    case kFloat8Type:
    case kNumericType: {
      double number = 0;
      if (std::from_chars(text, end, number).ec == std::errc()) return number;
      break;
    }
    default:
      break;
  }
  // The value is copied by its length from getlength.
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

void PgConnection::Finish::operator()(pg_conn* connection) const { PgLibrary::Instance().finish(connection); }

std::string UrlWithoutPassword(const std::string& url) {
  std::string shown = url;
  const std::size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t authorityEnd = std::min(shown.find('/', start), shown.find('?', start));
    // The last '@' before the path or query is taken, so a password that holds an '@' is still
    // masked whole.
    const std::size_t at = shown.rfind('@', authorityEnd == std::string::npos ? shown.size() : authorityEnd);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  for (std::size_t at = shown.find("password="); at != std::string::npos; at = shown.find("password=", at + 1)) {
    // Only a query parameter counts, one that follows '?' or '&': "xpassword=" is left alone.
    if (at == 0 || (shown[at - 1] != '?' && shown[at - 1] != '&')) continue;
    const std::size_t value = at + 9;
    // The value runs to the next '&' or to the end.
    shown.replace(value, std::min(shown.find('&', value), shown.size()) - value, "***");
  }
  return shown;
}

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& url, const PgTimeouts& timeouts,
                                                 std::string* error) {
  const PgLibrary& pq = PgLibrary::Instance();
  if (!pq.Loaded()) {
    *error = "PostgreSQL cannot be used: " + pq.Problem();
    return nullptr;
  }
  // The password-free form is made once here, for every message this connection gives.
  std::unique_ptr<PgConnection> connection(new PgConnection(url, UrlWithoutPassword(url), timeouts));
  if (!connection->Connect(error)) return nullptr;
  return connection;
}

bool PgConnection::Connect(std::string* error) {
  const PgLibrary& pq = PgLibrary::Instance();
  const std::string connectSeconds = std::to_string(timeouts_.connectSeconds);
  const std::string answerMs = std::to_string(timeouts_.answerMs);
  // The settings before "dbname" are defaults that the URL's own parameters
  // override. Keepalives: an idle connection whose peer is gone is found within
  // 5 + 3 * 2 s; tcp_user_timeout: data the server stops acknowledging ends the
  // connection instead of waiting for the kernel's retries.
  const char* const keywords[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                  "application_name",    "dbname",           nullptr};
  const char* const values[] = {connectSeconds.c_str(), "1",       "5",          "2",    "3",
                                answerMs.c_str(),       "liverec", url_.c_str(), nullptr};
  // With expand_dbname set to 1, libpq reads the "dbname" value as a full connection URL, and
  // because it comes last its parameters override the keywords before it.
  Handle handle(pq.connectdbParams(keywords, values, 1));
  // PQconnectdbParams returns null only when it cannot allocate the connection object.
  if (!handle) {
    *error = "libpq has no memory left";
    return false;
  }
  // A failed handle is still freed by the Handle's deleter when it goes out of scope.
  if (pq.status(handle.get()) != CONNECTION_OK) {
    *error = OneLine(pq.errorMessage(handle.get()));
    return false;
  }
  pq.setNoticeProcessor(handle.get(), LogNotice, nullptr);
  // In non-blocking mode sending never blocks; Exchange does all waiting itself with poll, bounded
  // by answerMs.
  if (pq.setnonblocking(handle.get(), 1) != 0) {
    *error = OneLine(pq.errorMessage(handle.get()));
    return false;
  }
  connection_ = std::move(handle);
  // set_config takes its values as bind parameters, which SET cannot; false makes them last for
  // the session, not just one transaction.
  const SqlValue settings[] = {std::to_string(timeouts_.statementMs), std::to_string(kIdleInTransactionMs)};
  const auto set = Exchange(
      "SELECT set_config('statement_timeout', $1, false), set_config('idle_in_transaction_session_timeout', $2, false)",
      settings);
  if (!set.ok()) {
    // Dropped so that the next Run connects again from scratch.
    connection_.reset();
    *error = set.error;
    return false;
  }
  return true;
}

std::string PgConnection::Lose(const std::string& why, bool inTransaction) {
  connection_.reset();
  // While set, Run refuses every statement but ROLLBACK.
  lostInTransaction_ = inTransaction;
  Log(LogLevel::kWarning, "store", "the connection to " + shownUrl_ + " was lost: " + why);
  return "the connection to the PostgreSQL store " + shownUrl_ + " was lost (" + why +
         (inTransaction ? "; the server rolled its transaction back" : "") + "); the next call connects again";
}

StoreResult<std::vector<SqlRow>> PgConnection::Run(std::string_view sql, std::span<const SqlValue> params) {
  if (lostInTransaction_) {
    // The server ended the transaction with the connection: a rollback has
    // nothing left to do, and any other statement would run outside it.
    if (sql == "ROLLBACK") {
      // Clearing the flag lets the next statement reconnect.
      lostInTransaction_ = false;
      return {std::vector<SqlRow>{}, {}};
    }
    return {std::nullopt, "the connection to the PostgreSQL store " + shownUrl_ +
                              " was lost inside a transaction, which the server rolled back" +
                              (sql == "COMMIT" ? ": nothing of it was committed" : "")};
  }
  if (!connection_) {
    if (sql == "ROLLBACK") return {std::vector<SqlRow>{}, {}};
    std::string error;
    // One attempt per call; on failure connection_ stays null, so the following call tries again.
    if (!Connect(&error)) return {std::nullopt, "the PostgreSQL store " + shownUrl_ + " cannot be reached: " + error};
    Log(LogLevel::kInfo, "store", "connected again to " + shownUrl_);
  }
  return Exchange(sql, params);
}

StoreResult<std::vector<SqlRow>> PgConnection::Exchange(std::string_view sql, std::span<const SqlValue> params) {
  const PgLibrary& pq = PgLibrary::Instance();
  PGconn* connection = connection_.get();
  // Read before sending: a loss during this statement counts as losing a transaction only if one
  // was already open (or failed) before it.
  const bool inTransaction = pq.transactionStatus(connection) != PQTRANS_IDLE;
  const auto fail = [&](const std::string& why) -> StoreResult<std::vector<SqlRow>> {
    // A COMMIT whose answer never came may have been committed or not.
    return {std::nullopt,
            Lose(why + (sql == "COMMIT" ? "; whether its transaction was committed is unknown" : ""), inTransaction)};
  };

  std::vector<std::string> texts;
  // The reserve keeps emplace_back from reallocating, so the c_str pointers kept in values stay
  // valid.
  texts.reserve(params.size());
  std::vector<const char*> values;
  for (const SqlValue& param : params) {
    if (std::holds_alternative<std::nullptr_t>(param)) {
      values.push_back(nullptr);
      continue;
    }
    std::optional<std::string> text = AsText(param);
    // Refused before anything is sent; the connection is left as it was.
    if (!text) return {std::nullopt, "a text holds a NUL character, which PostgreSQL cannot store"};
    values.push_back(texts.emplace_back(std::move(*text)).c_str());
  }
  const std::string statement(sql);
  // No types, lengths or formats are given, so every parameter goes as text, the server infers
  // types, and results come back as text.
  if (pq.sendQueryParams(connection, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0) == 0) {
    // A send failure on a broken connection is a loss; any other one is returned without dropping
    // the connection.
    if (pq.status(connection) == CONNECTION_BAD) return fail(OneLine(pq.errorMessage(connection)));
    return {std::nullopt, OneLine(pq.errorMessage(connection))};
  }

  // Every wait below shares one deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.answerMs);
  const auto wait = [&](short events) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd socket{pq.socket(connection), events, 0};
      // The extra millisecond lets poll sleep past the deadline rather than wake just short of it
      // and loop again.
      const int ready = ::poll(&socket, 1, static_cast<int>(left.count()) + 1);
      if (ready > 0) return true;
      // An interrupted poll retries with the time still left; any other poll error ends the wait
      // like a time-out.
      if (ready < 0 && errno != EINTR) return false;
    }
  };
  const std::string noAnswer = "no answer within " + std::to_string(timeouts_.answerMs) + " ms";
  // PQflush returns 1 while output remains queued, 0 when all is sent and -1 on failure.
  for (int flushed = pq.flush(connection); flushed != 0; flushed = pq.flush(connection)) {
    if (flushed < 0) return fail(OneLine(pq.errorMessage(connection)));
    // Input is read while flushing too, so the server is not stalled writing to a client that only
    // sends.
    if (!wait(POLLOUT | POLLIN)) return fail(noAnswer);
    if (pq.consumeInput(connection) == 0) return fail(OneLine(pq.errorMessage(connection)));
  }

  std::vector<SqlRow> rows;
  std::string error;
  for (;;) {
    while (pq.isBusy(connection) != 0) {
      if (!wait(POLLIN)) return fail(noAnswer);
      if (pq.consumeInput(connection) == 0) return fail(OneLine(pq.errorMessage(connection)));
    }
    // Results are drained until getResult returns null, which frees the connection for the next
    // statement; each result is freed by PQclear.
    const std::unique_ptr<PGresult, decltype(pq.clear)> result(pq.getResult(connection), pq.clear);
    if (!result) break;
    switch (pq.resultStatus(result.get())) {
      case PGRES_TUPLES_OK: {
        const int count = pq.ntuples(result.get());
        const int columns = pq.nfields(result.get());
        rows.reserve(rows.size() + static_cast<std::size_t>(count));
        for (int tuple = 0; tuple < count; ++tuple) {
          SqlRow& row = rows.emplace_back();
          row.reserve(static_cast<std::size_t>(columns));
          for (int column = 0; column < columns; ++column) {
            // A NULL becomes nullptr, since getvalue would give an empty text for it.
            if (pq.getisnull(result.get(), tuple, column) != 0) {
              row.emplace_back(nullptr);
            } else {
              row.push_back(FromText(pq.ftype(result.get(), column), pq.getvalue(result.get(), tuple, column),
                                     pq.getlength(result.get(), tuple, column)));
            }
          }
        }
        break;
      }
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default: {
        // Only the first error is kept; later results are still drained.
        if (!error.empty()) break;
        const char* state = pq.resultErrorField(result.get(), PG_DIAG_SQLSTATE);
        const char* primary = pq.resultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
        error = OneLine(primary != nullptr ? primary : pq.resultErrorMessage(result.get()));
        // 57014 is the SQLSTATE of a cancelled query, which is what statement_timeout raises.
        if (state != nullptr && std::string_view(state) == "57014") {
          error = "PostgreSQL ended a statement that ran longer than " + std::to_string(timeouts_.statementMs) +
                  " ms (" + error + ")";
        }
      }
    }
  }
  // A connection broken during the exchange is a loss even when no error result arrived.
  if (pq.status(connection) == CONNECTION_BAD) return fail(error.empty() ? "the server closed it" : error);
  // A server error leaves the connection usable, so it is returned without dropping it.
  if (!error.empty()) return {std::nullopt, error};
  return {std::move(rows), {}};
}

}  // namespace liverec
