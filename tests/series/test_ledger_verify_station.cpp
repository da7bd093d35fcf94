// ledger verify at a command-line station of a series, against the tests' own serial server: the
// record agrees with the server's copy of its rows; rows written while the server was away wait in
// the outbox and are passed over; a server that cannot be reached is said (exit code 20); a row
// the server's administrator changed is named (exit code 21).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "support/image_builder.h"
#include "support/pg_admin_query.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"

namespace vx3::testing {
namespace {

namespace fs = std::filesystem;

using testing::AdminValue;

std::int64_t RecordNumber(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(db.string().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return value;
}

nlohmann::json Verdict(const CliRunResult& run) {
  const std::vector<std::string> events = run.Events("ledger_verify");
  EXPECT_EQ(events.size(), 1U) << run.out << run.err;
  return events.empty() ? nlohmann::json() : nlohmann::json::parse(events[0]);
}

TEST(LedgerVerifyStationTest, TheServersCopyIsComparedAndARowTheAdministratorChangedIsNamed) {
  PgTestServer& server = PgTestServer::Shared();
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  ASSERT_TRUE(server.running() || server.Start());
  const SeriesDatabase database = NewSeriesDatabase(server, "verify_station");
  ASSERT_FALSE(database.station.empty()) << database.error;
  CliFolder folder;
  folder.SimSettings();
  fs::create_directories(folder.programDir() / "Writer_Log");
  WriteFileBytes(folder.programDir() / "Writer_Log" / "production.ini", "[Production]\nStation=bench-1\n");
  WriteFileBytes(folder.programDir() / "series.ini",
                 fmt::format("[Series]\nName=remote-433\nServer={}\nBlockSize=10\n", database.station));
  const fs::path db = folder.programDir() / "Writer_Log" / "production.db";

  const CliRunResult loaded = folder.Run("load samples/VX3P1020.VX3 --json --series series.ini");
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
  const CliRunResult chips = folder.Run("auto-program --count 3 --no-wait --json --series series.ini");
  ASSERT_EQ(chips.exitCode, 0) << chips.out << chips.err;

  // Everything was sent: the server holds every row version the record's chain sent.
  CliRunResult run = folder.Run("ledger verify --json --series series.ini");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  nlohmann::json verdict = Verdict(run);
  EXPECT_EQ(verdict["agrees"], true);
  EXPECT_EQ(verdict["server"]["station"], "bench-1");
  EXPECT_EQ(verdict["server"]["compared"],
            std::stoll(AdminValue(database.admin, "SELECT count(*) FROM station_rows WHERE station = 'bench-1'")));
  EXPECT_EQ(verdict["server"]["queued"], 0);

  // Two chips while the server is away: their rows wait in the outbox. The comparison cannot
  // be made then; once the server is back, the waiting rows are passed over.
  ASSERT_TRUE(server.Stop());
  const CliRunResult away = folder.Run("auto-program --count 2 --no-wait --json --series series.ini");
  EXPECT_EQ(away.exitCode, 0) << away.out << away.err;
  run = folder.Run("ledger verify --series series.ini");
  EXPECT_EQ(run.exitCode, cli::ToInt(cli::ExitCode::ServerFailed)) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("The record was not compared with the serial server: the serial server cannot be reached", 0),
            0U)
      << run.err;
  ASSERT_TRUE(server.Start());
  const std::int64_t queued = RecordNumber(db, "SELECT count(*) FROM outbox");
  ASSERT_GT(queued, 0);
  run = folder.Run("ledger verify --json --series series.ini");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  verdict = Verdict(run);
  EXPECT_EQ(verdict["agrees"], true);
  EXPECT_EQ(verdict["server"]["queued"], queued);
  // The check sent nothing: the rows still wait for the next command of the series.
  EXPECT_EQ(RecordNumber(db, "SELECT count(*) FROM outbox"), queued);

  // The administrator turns a passed chip into a failed one on the server.
  const std::string seq = AdminValue(database.admin, "SELECT max(seq) FROM station_rows WHERE station = 'bench-1' AND "
                                                     "table_name = 'actions' AND row->>'result' = 'pass'");
  const std::string action = AdminValue(database.admin, "SELECT local_id FROM station_rows WHERE station = 'bench-1' "
                                                        "AND seq = " + seq);
  AdminValue(database.admin,
             "UPDATE station_rows SET row = jsonb_set(row, '{result}', '\"fail\"') WHERE station = 'bench-1' AND seq = " +
                 seq);
  run = folder.Run("ledger verify --series series.ini");
  EXPECT_EQ(run.exitCode, cli::ToInt(cli::ExitCode::RecordTampered)) << run.out << run.err;
  EXPECT_EQ(run.out, fmt::format("The production record differs at actions row {}: it differs from the serial server's "
                                 "copy (rows that differ: 1).\n"
                                 "Station bench-1 compared with the serial server: {} rows compared, {} still queued "
                                 "passed over.\n",
                                 action,
                                 AdminValue(database.admin, "SELECT count(*) FROM station_rows WHERE station = 'bench-1'"),
                                 queued));
  run = folder.Run("ledger verify --json --series series.ini");
  verdict = Verdict(run);
  EXPECT_EQ(verdict["first"], nlohmann::json({{"table", "actions"},
                                              {"row_id", std::stoll(action)},
                                              {"fault", "differs_from_server"},
                                              {"server", "changed_on_server"}}));
  // The record alone is whole.
  run = folder.Run("ledger verify --json");
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
}  // namespace vx3::testing
