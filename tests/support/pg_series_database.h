// A database of the tests' PostgreSQL server set up as a serial server's administrator sets one
// up (series init): the layout made, and a login role that has the station role and nothing
// more, for the stations of the tests. The tests' own queries and changes use `admin`.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "ledger/series_server.h"
#include "support/pg_test_server.h"

namespace vx3::testing {

// The stations' user of every test database (a login role of the whole server).
inline constexpr const char* kTestStationUser = "vx3wt_test_station";

struct SeriesDatabase {
  std::string admin;    // the server's own superuser (trusted on the server's socket)
  std::string station;  // the stations' user
  std::string error;    // why the database could not be set up (then both strings are empty)
};

// Runs `sql` on `connection`; empty when it worked, else the server's message.
inline std::string RunOnServer(const std::string& connection, const std::string& sql) {
  PGconn* conn = PQconnectdb(connection.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType type = PQresultStatus(result);
    if (type != PGRES_COMMAND_OK && type != PGRES_TUPLES_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

// A login role `user` on the server, made once; empty when it worked, else the server's message.
inline std::string MakeLoginRole(const std::string& admin, const std::string& user) {
  return RunOnServer(admin, "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + user +
                                "') THEN CREATE ROLE " + user + " LOGIN; END IF; END $$");
}

// A new database `name` with the layout of `version` (this program's unless a test of the
// upgrade asks for an older one).
inline SeriesDatabase NewSeriesDatabase(PgTestServer& server, const std::string& name,
                                        int version = ledger::kSeriesSchemaVersion) {
  SeriesDatabase database;
  const std::string admin = server.NewDatabase(name);
  if (admin.empty()) {
    database.error = "the database " + name + " could not be made";
    return database;
  }
  if (database.error = MakeLoginRole(admin, kTestStationUser); !database.error.empty()) return database;
  ledger::SeriesInitOptions options;
  options.version = version;
  if (version >= 4) options.grants = {kTestStationUser};
  ledger::SeriesInitReport report;
  const ledger::SeriesStatus status = ledger::InitSeriesServer(admin, options, report);
  if (!status) {
    database.error = status.status.error;
    return database;
  }
  database.admin = admin;
  database.station = admin + " user=" + kTestStationUser;
  return database;
}

}  // namespace vx3::testing
