/*
 * Binds libpq's entry points by name once per process and records why they cannot be used, if they
 * cannot. The constructor opens the shared library and looks up every symbol into the typed
 * pointers; only when all are found does it call PQlibVersion to check the version. Instance keeps
 * the one object as a function-local static.
 */
#include "store/pg_library.h"

#include "platform/log.h"
#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of libpq since PostgreSQL 8.2, whose API the header describes.
constexpr const char* kPgLibrary = "libpq.so.5";
// tcp_user_timeout, which the connection sets so that a server that stops
// acknowledging what is sent cannot hold a caller, came with libpq 12.
constexpr int kOldestVersion = 120000;

}  // namespace

const PgLibrary& PgLibrary::Instance() {
  // Initialised once even under concurrent first calls; a failed load is kept too and never
  // retried.
  static const PgLibrary library;
  return library;
}

PgLibrary::PgLibrary() {
  SharedLibrary library(kPgLibrary);
  // Using &= rather than && means every lookup is still tried after one fails, and the result is
  // true only if all succeeded.
  bool bound = library.Opened();
  bound &= library.Bind("PQlibVersion", libVersion);
  bound &= library.Bind("PQconnectdbParams", connectdbParams);
  bound &= library.Bind("PQfinish", finish);
  bound &= library.Bind("PQstatus", status);
  bound &= library.Bind("PQtransactionStatus", transactionStatus);
  bound &= library.Bind("PQerrorMessage", errorMessage);
  bound &= library.Bind("PQsocket", socket);
  bound &= library.Bind("PQsetnonblocking", setnonblocking);
  bound &= library.Bind("PQsendQueryParams", sendQueryParams);
  bound &= library.Bind("PQflush", flush);
  bound &= library.Bind("PQconsumeInput", consumeInput);
  bound &= library.Bind("PQisBusy", isBusy);
  bound &= library.Bind("PQgetResult", getResult);
  bound &= library.Bind("PQresultStatus", resultStatus);
  bound &= library.Bind("PQresultErrorMessage", resultErrorMessage);
  bound &= library.Bind("PQresultErrorField", resultErrorField);
  bound &= library.Bind("PQntuples", ntuples);
  bound &= library.Bind("PQnfields", nfields);
  bound &= library.Bind("PQftype", ftype);
  bound &= library.Bind("PQgetisnull", getisnull);
  bound &= library.Bind("PQgetvalue", getvalue);
  bound &= library.Bind("PQgetlength", getlength);
  bound &= library.Bind("PQclear", clear);
  bound &= library.Bind("PQsetNoticeProcessor", setNoticeProcessor);
  if (!bound) {
    problem_ = library.Problem();
  } else if (libVersion() < kOldestVersion) {
    problem_ = std::string(kPgLibrary) + " is older than libpq 12";
  }
  // Logged once, since the constructor runs once per process.
  if (!problem_.empty()) Log(LogLevel::kError, "store", "libpq cannot be used: " + problem_);
}

}  // namespace liverec
