#pragma once
// libpq, opened at run time by name (libpq.so.5) when a PostgreSQL store is first
// opened, so that the commands on a SQLite store, `record` and `resolve` never
// map it. The header is used for types and constants only; each entry point is
// looked up once and called through the typed pointers below, named as libpq
// names them without the "PQ" prefix.
//
// Threads: Instance() loads once (a function-local static); the object is
// immutable afterwards, so any thread may call through it.

#include <libpq-fe.h>

#include <string>

namespace liverec {

class PgLibrary {
 public:
  // The process-wide binding, loaded at the first call and kept for the life of
  // the process.
  static const PgLibrary& Instance();

  // True when the library was opened and every entry point below was found; when
  // false none of them may be called, and Problem() says why.
  bool Loaded() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  decltype(&::PQlibVersion) libVersion = nullptr;
  decltype(&::PQconnectdbParams) connectdbParams = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQtransactionStatus) transactionStatus = nullptr;
  decltype(&::PQerrorMessage) errorMessage = nullptr;
  decltype(&::PQsocket) socket = nullptr;
  decltype(&::PQsetnonblocking) setnonblocking = nullptr;
  decltype(&::PQsendQueryParams) sendQueryParams = nullptr;
  decltype(&::PQflush) flush = nullptr;
  decltype(&::PQconsumeInput) consumeInput = nullptr;
  decltype(&::PQisBusy) isBusy = nullptr;
  decltype(&::PQgetResult) getResult = nullptr;
  decltype(&::PQresultStatus) resultStatus = nullptr;
  decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&::PQresultErrorField) resultErrorField = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQnfields) nfields = nullptr;
  decltype(&::PQftype) ftype = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQgetlength) getlength = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;

  PgLibrary(const PgLibrary&) = delete;
  PgLibrary& operator=(const PgLibrary&) = delete;

 private:
  PgLibrary();
  std::string problem_;
};

}  // namespace liverec
