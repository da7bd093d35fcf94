// The series tests' own look into the serial server as its administrator, checked as it runs.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

namespace vx3::testing {

// The first column of the first row of a query of the server's administrator ("" when none).
inline std::string AdminValue(const std::string& admin, const std::string& sql) {
  PGconn* conn = PQconnectdb(admin.c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType type = PQresultStatus(result);
  EXPECT_TRUE(type == PGRES_TUPLES_OK || type == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
  std::string value = type == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
  PQclear(result);
  PQfinish(conn);
  return value;
}

}  // namespace vx3::testing
