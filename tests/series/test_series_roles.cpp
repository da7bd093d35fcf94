// The serial server's roles: its administrator makes the layout (series init); a station's user
// has the station role only, which calls the layout's functions and reads its views, and can
// change no table by itself. A station never makes or changes the layout, and the server's
// notices never reach standard error.
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "ledger/series_server.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"

namespace vx3::ledger {
namespace {

using testing::PgTestServer;

// A login role made in the test's own database, with no station role until the administrator's
// init grants it one.
constexpr const char* kOtherUser = "vx3wt_test_no_role";

// The SQLSTATE of a statement on `connection` (empty when it was carried out).
std::string StateOf(const std::string& connection, const std::string& sql) {
  // A fresh connection for each statement, closed afterwards, so every statement runs alone in its
  // own session; a connection that fails yields "connection failed", which matches no expected
  // SQLSTATE.
  PGconn* conn = PQconnectdb(connection.c_str());
  std::string state = PQstatus(conn) == CONNECTION_OK ? "" : "connection failed";
  if (state.empty()) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType type = PQresultStatus(result);
    // An UPDATE that runs gives PGRES_COMMAND_OK and a SELECT gives PGRES_TUPLES_OK: both count as
    // carried out and leave the state empty; a failed result without a SQLSTATE field gives "?".
    if (type != PGRES_COMMAND_OK && type != PGRES_TUPLES_OK) {
      const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      state = code != nullptr ? code : "?";
    }
    PQclear(result);
  }
  PQfinish(conn);
  return state;
}

// The first column of the first row of a query on `connection`.
std::string ValueOf(const std::string& connection, const std::string& sql) {
  PGconn* conn = PQconnectdb(connection.c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  // A failed query, or one with no row, yields "(" + the connection's error message + ")", which
  // cannot equal a plain expected value such as "1", "0" or "false".
  std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0)
                                                                                         : "(" + std::string(PQerrorMessage(conn)) + ")";
  PQclear(result);
  PQfinish(conn);
  return value;
}

// Wraps text in single quotes for the command line, each inner quote written as '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class SeriesRolesTest : public ::testing::Test {
 protected:
  // Every test of the suite is skipped, with the reason, when the shared test server cannot run;
  // otherwise the server is started once and kept running.
  void SetUp() override {
    PgTestServer& server = PgTestServer::Shared();
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(server.running() || server.Start());
    // The database's name comes from the test's name, so tests never share a database; cut to 60
    // characters, it stays under PostgreSQL's 63-byte limit for names.
    std::string name = fmt::format("r_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    name_ = name.substr(0, 60);
  }

  // The database set up by its administrator, with one series, a block and a row of a station.
  void SetUpSeries() {
    // NewSeriesDatabase gives the administrator's and the station's connection strings; an empty
    // station string means it failed, and its error is shown.
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(PgTestServer::Shared(), name_);
    ASSERT_FALSE(database.station.empty()) << database.error;
    admin_ = database.admin;
    station_ = database.station;
    // As the station: claim bench-1 with kToken, join remote-433, reserve a block of 10 under
    // request r1 and send one row of the actions table. Later tests count on this state, for
    // example AppliedRows giving 1 and the actions view holding one row.
    auto store = OpenSeriesServer(station_);
    ASSERT_TRUE(store->ClaimStation("bench-1", kToken));
    ASSERT_TRUE(store->JoinSeries("remote-433", 1, 0xFFFF));
    ReservedBlock block;
    const SeriesStatus reserved = store->ReserveBlock("remote-433", "bench-1", "r1", 10, 0, block);
    ASSERT_TRUE(reserved) << reserved.status.error;
    std::int64_t applied = 0;
    ASSERT_TRUE(store->SendRows("bench-1", kToken, {{1, "actions", 1, R"({"id":1,"result":"pass"})", ""}}, applied));
  }

  // The station's token: ClaimStation records it, and SendRows and RowHashes must pass the same
  // one.
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
  std::string name_;
  std::string admin_;
  std::string station_;
};

// Every call a station makes runs here through the station's own connection string, so any call
// needing more than the station role fails its ASSERT.
TEST_F(SeriesRolesTest, AStationCallsEveryFunctionItNeedsWithTheStationRoleOnly) {
  SetUpSeries();
  auto store = OpenSeriesServer(station_);
  ClaimedValues claimed;
  // Claiming the values 100 to 104 for request c1 must come back as one claimed entry.
  const SeriesStatus claim = store->ClaimUsedValues("remote-433", "bench-1", "c1", 100, 104, claimed);
  ASSERT_TRUE(claim) << claim.status.error;
  ASSERT_EQ(claimed.claimed.size(), 1U);
  std::int64_t count = -1;
  ASSERT_TRUE(store->ConflictCount("remote-433", "bench-1", count));
  EXPECT_EQ(count, 0);
  std::int64_t applied = 0;
  ASSERT_TRUE(store->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 1);
  std::vector<StationRowHash> rows;
  const SeriesStatus read = store->RowHashes("bench-1", kToken, 0, 100, rows);
  ASSERT_TRUE(read) << read.status.error;
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].table, "actions");
  // The shared record's views are the station's to read.
  EXPECT_EQ(ValueOf(station_, "SELECT count(*) FROM actions"), "1");
  // The station logs in as the test's station user, who is no superuser: the calls above did not
  // pass by a superuser's bypass of privileges.
  EXPECT_EQ(ValueOf(station_, "SELECT current_user"), testing::kTestStationUser);
  EXPECT_EQ(ValueOf(station_, "SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"), "false");
}

// One statement a station must not run: name becomes the test's suffix, and sql is sent as the
// station's user.
struct Forbidden {
  const char* name;
  const char* sql;
};

class StationRefusedTest : public SeriesRolesTest, public ::testing::WithParamInterface<Forbidden> {};

// Whatever a station's user sends by itself, the server refuses for want of privilege: only the
// layout's functions change the tables, as their owner.
TEST_P(StationRefusedTest, TheServerRefusesItForWantOfPrivilege) {
  SetUpSeries();
  // A snapshot taken as the administrator, next_value/blocks/rows, compared after the refused
  // statement to show it changed nothing; ValueOf reads the first row of series only.
  const std::string before = ValueOf(admin_, "SELECT next_value || '/' || (SELECT count(*) FROM series_blocks) || '/' || "
                                             "(SELECT count(*) FROM station_rows) FROM series");
  // 42501 is PostgreSQL's insufficient_privilege: each statement must fail for privilege and not,
  // say, for a table that is not there (42P01).
  EXPECT_EQ(StateOf(station_, GetParam().sql), "42501") << GetParam().sql;
  EXPECT_EQ(ValueOf(admin_, "SELECT next_value || '/' || (SELECT count(*) FROM series_blocks) || '/' || "
                            "(SELECT count(*) FROM station_rows) FROM series"),
            before);
}

// The name generator turns each Forbidden's name into the instance's test name; gtest needs these
// names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statements, StationRefusedTest,
    ::testing::Values(
        Forbidden{"UpdateSeries", "UPDATE series SET next_value = 1"},
        Forbidden{"DeleteStationRows", "DELETE FROM station_rows"},
        Forbidden{"InsertBlock", "INSERT INTO series_blocks(series, station, request, first_value, span) "
                                 "VALUES ('remote-433', 'bench-9', 'x', 5000, 10)"},
        Forbidden{"UpdateRecordRows", "UPDATE record_rows SET row = '{}'"},
        Forbidden{"ClearTheRowsHashes", "UPDATE station_rows SET hash = NULL"},
        Forbidden{"DeleteConflicts", "DELETE FROM conflicts"},
        Forbidden{"ReadBlocksTable", "SELECT * FROM series_blocks"},
        Forbidden{"ReadStationTokens", "SELECT token FROM stations"},
        Forbidden{"DropSeries", "DROP TABLE series"},
        Forbidden{"AlterFunction", "ALTER FUNCTION reserve_block(text, text, text, bigint, bigint) SECURITY INVOKER"},
        Forbidden{"CallTheTriggerFunction", "SELECT series_blocks_apart()"},
        Forbidden{"CreateTable", "CREATE TABLE station_own(x int)"},
        Forbidden{"MarkTheVersion", "UPDATE vx3wt_schema SET version = 99"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeriesRolesTest, AStationFindingNoLayoutMakesNoneAndSaysWhoMust) {
  // A bare database with no layout, reached with the administrator's connection; joining must fail
  // as NoLayout, not as a server away.
  const std::string admin = PgTestServer::Shared().NewDatabase(name_);
  ASSERT_FALSE(admin.empty());
  // Even the server's superuser, as a station, makes nothing.
  auto store = OpenSeriesServer(admin);
  const SeriesStatus status = store->JoinSeries("remote-433", 1, 0xFFFF);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  EXPECT_EQ(status.layout, LayoutNeed::NoLayout);
  EXPECT_EQ(status.status.error, "the serial server needs `vx3wt-cli series init` (it holds no series layout yet)");
  // No relation at all in the public schema: the failed join made no table, view or sequence.
  EXPECT_EQ(ValueOf(admin, "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = 'public'"),
            "0");
}

TEST_F(SeriesRolesTest, AUserWithoutTheStationRoleIsToldSo) {
  SetUpSeries();
  // MakeLoginRole returns an empty string on success.
  ASSERT_EQ(testing::MakeLoginRole(admin_, kOtherUser), "");
  // In a keyword/value string a later keyword overrides an earlier one, so this is the
  // administrator's string with only the user changed.
  auto store = OpenSeriesServer(admin_ + " user=" + kOtherUser);
  const SeriesStatus status = store->JoinSeries("remote-433", 1, 0xFFFF);
  EXPECT_EQ(status.layout, LayoutNeed::NoStationRole);
  EXPECT_EQ(status.user, kOtherUser);
  EXPECT_EQ(status.status.error, fmt::format("the serial server needs `vx3wt-cli series init` (the user {} has no "
                                             "station role on it)",
                                             kOtherUser));
  // Given the role by the administrator's next run, the same user is a station.
  SeriesInitReport report;
  SeriesInitOptions options;
  // grants names the users to be given the station role; report.granted lists those who got it,
  // here exactly the one.
  options.grants = {kOtherUser};
  ASSERT_TRUE(InitSeriesServer(admin_, options, report));
  EXPECT_EQ(report.granted, std::vector<std::string>{kOtherUser});
  auto again = OpenSeriesServer(admin_ + " user=" + kOtherUser);
  const SeriesStatus joined = again->JoinSeries("remote-433", 1, 0xFFFF);
  EXPECT_TRUE(joined) << joined.status.error;
}

TEST_F(SeriesRolesTest, AGrantToAnUnknownUserChangesNothing) {
  const std::string admin = PgTestServer::Shared().NewDatabase(name_);
  ASSERT_FALSE(admin.empty());
  SeriesInitOptions options;
  options.grants = {"no_such_user_anywhere"};
  SeriesInitReport report;
  // Granting to a role the server does not know fails the whole init, and its error names the
  // user.
  const SeriesStatus status = InitSeriesServer(admin, options, report);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  EXPECT_NE(status.status.error.find("no_such_user_anywhere"), std::string::npos) << status.status.error;
  // One transaction: no layout was left behind.
  EXPECT_EQ(StateOf(admin, "SELECT version FROM vx3wt_schema"), "42P01");
}

TEST_F(SeriesRolesTest, TheFunctionsRunWithTheLayoutsOwnSearchPath) {
  SetUpSeries();
  // The functions in public that run as their owner (prosecdef) must also pin their search_path to
  // public, pg_temp, so a caller's own search_path cannot put other objects in their way; the
  // count, nine, takes in only functions owned by vx3wt_owner.
  EXPECT_EQ(ValueOf(admin_, "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                            "WHERE n.nspname = 'public' AND p.prosecdef AND p.proconfig::text LIKE '%search_path=public, pg_temp%'"
                            " AND pg_get_userbyid(p.proowner) = 'vx3wt_owner'"),
            "9");
  // Every table in public belongs to vx3wt_owner, so no other role owns, and can change, a table
  // without its functions.
  EXPECT_EQ(ValueOf(admin_, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tableowner <> 'vx3wt_owner'"),
            "0");
}

// The server's notices (a table there already, while the layout is checked or made) go to the
// sink the program gives (its log), never to standard error.
TEST_F(SeriesRolesTest, TheServersNoticesGoToTheSinkNotToStandardError) {
  SetUpSeries();
  std::vector<std::string> notices;
  SeriesInitOptions options;
  // A second init on a layout that is there already raises the server's notices; they must arrive
  // here.
  options.notices = [&notices](const std::string& notice) { notices.push_back(notice); };
  SeriesInitReport report;
  ::testing::internal::CaptureStderr();
  // Standard error is captured across both the init and the station's ReserveBlock; the ASSERTs
  // come only after GetCapturedStderr, since an ASSERT that failed earlier would return with the
  // capture still on.
  const SeriesStatus status = InitSeriesServer(admin_, options, report);
  auto store = OpenSeriesServer(station_);
  std::vector<std::string> stationNotices;
  store->SetNoticeSink([&stationNotices](const std::string& notice) { stationNotices.push_back(notice); });
  ReservedBlock block;
  const SeriesStatus reserved = store->ReserveBlock("remote-433", "bench-1", "r2", 10, 0, block);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status.status.error;
  ASSERT_TRUE(reserved) << reserved.status.error;
  EXPECT_EQ(err, "");
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices.front().find("vx3wt_schema"), std::string::npos) << notices.front();
  // The notice comes trimmed, with no line break of its own.
  EXPECT_EQ(notices.front().find('\n'), std::string::npos);
  // The station's reserve raises no notice at all, so its sink stays empty.
  EXPECT_TRUE(stationNotices.empty());
}

// --- the command line ---

TEST_F(SeriesRolesTest, SeriesInitOnTheCommandLineMakesUpgradesAndGrants) {
  const std::string admin = PgTestServer::Shared().NewDatabase(name_);
  ASSERT_FALSE(admin.empty());
  // The station user must exist before init can grant it the station role.
  ASSERT_EQ(testing::MakeLoginRole(admin, testing::kTestStationUser), "");
  testing::CliFolder folder;
  const testing::CliRunResult made = folder.Run("series init --admin " + Quoted(admin) + " --grant " +
                                                testing::kTestStationUser);
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  EXPECT_EQ(made.out, fmt::format("The serial server's layout is made: version {}, owned by the role vx3wt_owner; the "
                                  "stations' users need the role vx3wt_station. The role vx3wt_station was given to: {}.\n",
                                  kSeriesSchemaVersion, testing::kTestStationUser));
  EXPECT_EQ(made.err, "");
  // Nothing of the program's own: no record, no log beside it.
  EXPECT_FALSE(std::filesystem::exists(folder.programDir() / "Writer_Log" / "production.db"));

  const testing::CliRunResult again = folder.Run("series init --json --admin " + Quoted(admin));
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  // The doubled braces are fmt's escaped literal braces, and {0} puts the same schema version in
  // three places; a second run changes nothing and grants nothing.
  EXPECT_EQ(again.Events("series_init"),
            std::vector<std::string>{fmt::format(
                R"({{"event":"series_init","from_version":{0},"to_version":{0},"owner_role":"vx3wt_owner",)"
                R"("station_role":"vx3wt_station","granted":[],"text":"The serial server's layout is version {0} already: )"
                R"(nothing changed."}})",
                kSeriesSchemaVersion)});
  // The station now works.
  auto store = OpenSeriesServer(admin + " user=" + testing::kTestStationUser);
  EXPECT_TRUE(store->JoinSeries("remote-433", 1, 0xFFFF));
}

struct InitFailure {
  const char* name;
  // Formatted at run time with fmt::runtime; a case without {} ignores the database and is used as
  // it stands.
  const char* args;  // after "series init --admin <database>"; {} is the database's connection
  const char* said;  // a part of the error line
};

class SeriesInitFailureTest : public SeriesRolesTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(SeriesInitFailureTest, EndsWithTheServersExitCodeAndSaysWhy) {
  const std::string admin = PgTestServer::Shared().NewDatabase(name_);
  ASSERT_FALSE(admin.empty());
  ASSERT_EQ(testing::MakeLoginRole(admin, testing::kTestStationUser), "");
  testing::CliFolder folder;
  const std::string connection = fmt::format(fmt::runtime(GetParam().args), admin);
  const testing::CliRunResult run = folder.Run("series init --lang en --admin " + Quoted(connection) + " --json");
  // Each failure must end with the ServerFailed exit code, one error event that says why and one
  // summary event.
  EXPECT_EQ(run.exitCode, cli::ToInt(cli::ExitCode::ServerFailed)) << run.out << run.err;
  const std::vector<std::string> errors = run.Events("error");
  ASSERT_EQ(errors.size(), 1U) << run.out;
  EXPECT_NE(errors[0].find("The serial server was not set up: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(GetParam().said), std::string::npos) << errors[0];
  EXPECT_EQ(run.Events("summary").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SeriesInitFailureTest,
    ::testing::Values(InitFailure{"Unreachable", "{} host=/nonexistent-folder", "the serial server cannot be reached"},
                      InitFailure{"NotAdministrator", "{} user=vx3wt_test_station", "permission denied"},
                      InitFailure{"RawAtInTheAddress", "postgresql://u:p@ss@localhost/x", "percent-encode"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx3::ledger
