#pragma once
// A connection to a PostgreSQL database, through libpq opened at run time
// (store/pg_library.h). Parameters go as text, bound by number ($1, $2, ...), and
// the server infers their types from the statement; result columns come back as
// integers, numbers or texts by their types.
//
// Every wait has a bound: connecting and logging in (connect_timeout), a
// statement on the server (statement_timeout), and this side's wait for any
// answer (answerMs, after which the connection is dropped: a server that stopped
// answering, or a network that lost it, cannot hold a caller). TCP keepalives
// find a dead peer on an idle connection.
//
// A lost connection is an error value saying so; the next call connects again,
// once. A connection lost inside a transaction lost that transaction too (the
// server rolls it back): until the caller's ROLLBACK, every statement fails, so
// that the rest of the transaction cannot run outside it on a new connection.
//
// Threads: one thread at a time (SqlStore serialises the calls).

#include <memory>
#include <string>

#include "store/sql_connection.h"

// libpq's connection (PGconn), declared here so that users of this header need
// not find libpq's.
struct pg_conn;

namespace liverec {

struct PgTimeouts {
  int connectSeconds = 5;   // reaching the server and logging in (libpq takes 2 at least)
  int statementMs = 10000;  // the server ends a statement that runs longer
  int answerMs = 15000;     // the longest wait for an answer; longer than statementMs, so that the
                            // server's own time-out is seen first while the server still answers
};

class PgConnection : public SqlConnection {
 public:
  // Connects to the database the URL names ("postgresql://USER@HOST[:PORT]/DB?..."
  // as libpq reads it; its own parameters override this side's defaults).
  // nullptr, with the reason in `error`, when libpq cannot be loaded or the
  // server cannot be reached or refuses.
  static std::unique_ptr<PgConnection> Open(const std::string& url, const PgTimeouts& timeouts, std::string* error);

  StoreResult<std::vector<SqlRow>> Run(std::string_view sql, std::span<const SqlValue> params = {}) override;

 private:
  struct Finish {
    void operator()(pg_conn* connection) const;
  };
  using Handle = std::unique_ptr<pg_conn, Finish>;

  PgConnection(std::string url, std::string shownUrl, const PgTimeouts& timeouts)
      : url_(std::move(url)), shownUrl_(std::move(shownUrl)), timeouts_(timeouts) {}
  // Connects and sets the session up; false with the reason.
  bool Connect(std::string* error);
  // Sends the statement on the open connection and gathers its answer within
  // answerMs; drops the connection when it was lost.
  StoreResult<std::vector<SqlRow>> Exchange(std::string_view sql, std::span<const SqlValue> params);
  // Drops the connection after it was lost; `why` for the user.
  std::string Lose(const std::string& why, bool inTransaction);

  const std::string url_;       // as given, with any password: for libpq only
  const std::string shownUrl_;  // without a password: for messages
  const PgTimeouts timeouts_;
  Handle connection_;               // null while there is none
  bool lostInTransaction_ = false;  // the connection went inside a transaction the caller has not ended
};

// `url` with the password it may hold (in its user part or as password=...)
// replaced by "***", for messages and logs.
std::string UrlWithoutPassword(const std::string& url);

}  // namespace liverec
