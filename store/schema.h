#pragma once
// The store's schema: one numbered list of migrations that every backend runs
// (store/sql_dialect.h fills in what differs), and the schema_version table that
// says how far a database has come. Start-up only, on the thread that opens the
// store.

#include <string>

#include "store/sql_connection.h"
#include "store/sql_dialect.h"

namespace liverec {

// The version the last migration brings a database to.
int LatestSchemaVersion();

// The version of the database, read without writing: 0 when it holds no table
// yet. An error, and nothing changed, when it holds tables of another program,
// has a schema newer than LatestSchemaVersion(), or cannot be read.
StoreResult<int> ReadSchemaVersion(SqlConnection& connection, const SqlDialect& dialect);

// Brings the database to LatestSchemaVersion() in one transaction: all the
// missing migrations or none. The version is read again inside the transaction,
// after the dialect's migration lock, so that two programs opening one database
// at once migrate it once.
StoreResult<bool> MigrateSchema(SqlConnection& connection, const SqlDialect& dialect);

}  // namespace liverec
