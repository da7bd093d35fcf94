// The shared series' server store against a real PostgreSQL server of the tests' own: the layout
// and its upgrade, the stations' names each held by one record, block reservations from many
// connections at once, a reservation whose connection dies, the server going away and coming
// back, the stations' rows stored once each and only under the station's token, blocks kept apart
// by the database itself, claims of values a Writer used on its own and the duplicates they
// reveal; and the masking of passwords in connection strings.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ledger/series_server.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"

namespace vx3::ledger {
namespace {

using testing::PgTestServer;

// --- passwords in connection strings (no server needed) ---

struct MaskCase {
  const char* connection;
  const char* masked;
};

class MaskPasswordTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskPasswordTest, HidesEveryPasswordAndKeepsTheRest) {
  EXPECT_EQ(MaskConnectionPassword(GetParam().connection), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MaskPasswordTest,
    ::testing::Values(
        MaskCase{"host=db1 dbname=factory user=line", "user=line dbname=factory host=db1"},
        MaskCase{"host=db1 password=s3cret user=line", "user=line password=******** host=db1"},
        MaskCase{"host = db1 password = s3cret", "password=******** host=db1"},
        MaskCase{"password='two words' host=db1", "password=******** host=db1"},
        MaskCase{R"(password='it\'s' host=db1)", "password=******** host=db1"},
        MaskCase{R"(password=a\ b host=db1)", "password=******** host=db1"},
        MaskCase{"host=db1 password=", "password=******** host=db1"},
        MaskCase{"host=db1 passfile=/etc/pgpass", "passfile=/etc/pgpass host=db1"},
        MaskCase{R"(host=db1 application_name='two words' dbname='a\\b')",
                 R"(dbname='a\\b' host=db1 application_name='two words')"},
        MaskCase{"postgresql://line:s3cret@db1:5432/factory",
                 "user=line password=******** dbname=factory host=db1 port=5432"},
        MaskCase{"postgresql://line:p%40ss%25@db1/factory", "user=line password=******** dbname=factory host=db1"},
        MaskCase{"postgres://line@db1/factory?password=s3cret&sslmode=require",
                 "user=line password=******** dbname=factory host=db1 sslmode=require"},
        MaskCase{"postgresql://line@db1/factory", "user=line dbname=factory host=db1"},
        // The client key's password is a secret too.
        MaskCase{"host=db1 sslkey=/etc/bench.key sslpassword=k3y-Secret", "host=db1 sslkey=/etc/bench.key sslpassword=********"},
        MaskCase{"postgresql://line@db1/factory?sslpassword=k3y-Secret",
                 "user=line dbname=factory host=db1 sslpassword=********"},
        // Not a connection string the client reads: nothing of it is shown.
        MaskCase{"host=db1 s3cret", "********"},
        MaskCase{"host=db1 PASSWORD=s3cret", "********"},
        MaskCase{"postgresql://line:p%zz@db1/factory", "********"}));

TEST(WithoutPasswordTest, HidesTheConnectionStringWhereItAppearsAndTouchesNothingElse) {
  EXPECT_EQ(WithoutPassword("cannot use host=db1 password=e: authentication failed", "host=db1 password=e"),
            "cannot use password=******** host=db1: authentication failed");
  // The password's letters elsewhere in the text are other words, not the password.
  EXPECT_EQ(WithoutPassword("password authentication failed for user \"e\"", "host=db1 password=e"),
            "password authentication failed for user \"e\"");
  EXPECT_EQ(WithoutPassword("no secret here", "host=db1"), "no secret here");
  EXPECT_EQ(WithoutPassword("no connection", ""), "no connection");
}

struct ProblemCase {
  const char* connection;
  const char* problem;  // "" when the string may be used
};

class ConnectionProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ConnectionProblemTest, RefusesWhatTheClientWouldReadWrongAndNeverQuotesIt) {
  EXPECT_EQ(ConnectionStringProblem(GetParam().connection), GetParam().problem);
}

constexpr const char* kRawAtProblem =
    "the serial server's address (Server=) holds an @ after its user part: percent-encode the password "
    "(an @ is written %40, a / %2F, a % %25)";
constexpr const char* kUnreadableSecret =
    "the serial server's connection string (Server=) cannot be read by the database client: quote a "
    "password= value that holds spaces, quotes or backslashes ('...', with \\' and \\\\), and percent-encode "
    "the password of a postgresql:// address";

INSTANTIATE_TEST_SUITE_P(
    Forms, ConnectionProblemTest,
    ::testing::Values(
        ProblemCase{"host=db1 user=benches password='p@ss Zq7'", ""},
        ProblemCase{"postgresql://benches:p%40ss-Zq7@127.0.0.1/db", ""},
        ProblemCase{"postgresql://benches:p?ss@127.0.0.1/db?password=a@b", ""},
        ProblemCase{"postgresql://benches@127.0.0.1/db", ""},
        // A raw @ in the password: the client would take "ss-Zq7@127.0.0.1" for the host.
        ProblemCase{"postgresql://benches:p@ss-Zq7@127.0.0.1/db", kRawAtProblem},
        ProblemCase{"postgres://benches:p@ss@db1", kRawAtProblem},
        // A raw / ends the user part early: the password's start becomes the port.
        ProblemCase{"postgresql://benches:p/ss-Zq7@127.0.0.1/db", kRawAtProblem},
        // The client's own messages would quote the password's pieces.
        ProblemCase{"postgresql://benches:p%zz@127.0.0.1/db", kUnreadableSecret},
        ProblemCase{"host=db1 password=two words", kUnreadableSecret},
        ProblemCase{"host=db1 password='open", kUnreadableSecret},
        // The client reads a percent-encoded keyword of the query: its message would quote the password.
        ProblemCase{"postgresql://127.0.0.1/db?user=benches&pass%77ord=se%zzcret", kUnreadableSecret},
        ProblemCase{"postgresql://127.0.0.1/db?sslpass%77ord=k%zzey", kUnreadableSecret},
        // With no password in it, the client's message helps.
        ProblemCase{"hots=db1",
                    "the serial server's connection string (Server=) cannot be read by the database client: "
                    "invalid connection option \"hots\""}));

// --- against the server ---

struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// The test's own look into the server, beside the store under test.
class Admin {
 public:
  explicit Admin(const std::string& connection) : conn_(PQconnectdb(connection.c_str())) {}
  bool ok() const { return PQstatus(conn_.get()) == CONNECTION_OK; }
  // The first column of the first row ("" when none); a failed statement fails the test.
  std::string Value(const std::string& sql) {
    PGresult* result = PQexec(conn_.get(), sql.c_str());
    std::string value;
    const ExecStatusType type = PQresultStatus(result);
    EXPECT_TRUE(type == PGRES_TUPLES_OK || type == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn_.get());
    if (type == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
    PQclear(result);
    return value;
  }
  std::int64_t Number(const std::string& sql) { return std::stoll(Value(sql)); }
  // The server's refusal of a statement ("" when it is carried out).
  std::string Error(const std::string& sql) {
    PGresult* result = PQexec(conn_.get(), sql.c_str());
    const ExecStatusType type = PQresultStatus(result);
    std::string error;
    if (type != PGRES_TUPLES_OK && type != PGRES_COMMAND_OK) {
      const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      error = primary != nullptr ? primary : PQerrorMessage(conn_.get());
    }
    PQclear(result);
    return error;
  }

 private:
  Conn conn_;
};

// Rows of a station's record, one action each, with quotes and backslashes in their texts.
std::vector<OutboxRow> Rows(std::int64_t from, std::int64_t to) {
  std::vector<OutboxRow> rows;
  for (std::int64_t seq = from; seq <= to; ++seq) {
    rows.push_back({seq, "actions", seq, fmt::format(R"({{"id":{},"result":"pass","message":"it's \"ok\" \\ {{}}"}})", seq),
                    ""});
  }
  return rows;
}

class SeriesServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgTestServer& server = PgTestServer::Shared();
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(server.running() || server.Start());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = fmt::format("t_{}_{}", info->test_suite_name(), info->name());
    std::replace(name.begin(), name.end(), '/', '_');
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(server, name.substr(0, 60));
    ASSERT_FALSE(database.station.empty()) << database.error;
    admin_ = database.admin;
    connection_ = database.station;
    store_ = OpenSeriesServer(connection_);
  }

  ReservedBlock Reserve(SeriesServer& store, const std::string& request, std::int64_t span = 100,
                        const std::string& station = "bench-1") {
    ReservedBlock block;
    const SeriesStatus status = store.ReserveBlock("remote-433", station, request, span, 0, block);
    EXPECT_TRUE(status) << status.status.error;
    return block;
  }

  ReservedBlock ReserveFrom(const std::string& station, const std::string& request, std::int64_t span,
                            std::int64_t atLeast = 0) {
    ReservedBlock block;
    const SeriesStatus status = store_->ReserveBlock("remote-433", station, request, span, atLeast, block);
    EXPECT_TRUE(status) << status.status.error;
    return block;
  }

  // Claims `station` for a record of its own (one token per station name) and returns the token.
  std::string Claimed(SeriesServer& store, const std::string& station) {
    const std::string token = fmt::format("{:0>32}", station);
    const SeriesStatus status = store.ClaimStation(station, token);
    EXPECT_TRUE(status) << status.status.error;
    return token;
  }

  SeriesStatus Send(const std::string& station, const std::vector<OutboxRow>& rows, std::int64_t& applied) {
    return store_->SendRows(station, Claimed(*store_, station), rows, applied);
  }

  std::string admin_;       // the server's superuser: the test's own look into the server
  std::string connection_;  // the stations' user
  std::unique_ptr<SeriesServer> store_;
};

// Pairs of blocks of one series that share a value: none, ever.
constexpr const char* kOverlappingBlocks =
    "SELECT count(*) FROM series_blocks a JOIN series_blocks b ON a.series = b.series AND a.id < b.id"
    " AND a.first_value <= b.first_value + b.span - 1 AND b.first_value <= a.first_value + a.span - 1";

TEST_F(SeriesServerTest, TheAdministratorMakesTheLayoutOnceAndMarksItsVersion) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  // A second station on the same server finds the layout made and the series there.
  auto second = OpenSeriesServer(connection_);
  ASSERT_TRUE(second->JoinSeries("remote-433", 500, 0xFFFF));
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT version FROM vx3wt_schema"), kSeriesSchemaVersion);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM vx3wt_schema"), 1);
  // Joining never moves a series that exists.
  EXPECT_EQ(admin.Number("SELECT next_value FROM series WHERE name = 'remote-433'"), 1);
  // Run again, the setup finds the layout of its version and changes nothing.
  SeriesInitReport report;
  const SeriesStatus again = InitSeriesServer(admin_, {}, report);
  ASSERT_TRUE(again) << again.status.error;
  EXPECT_EQ(report.fromVersion, kSeriesSchemaVersion);
  EXPECT_EQ(report.toVersion, kSeriesSchemaVersion);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM vx3wt_schema"), 1);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series WHERE name = 'remote-433'"), 1);
}

TEST_F(SeriesServerTest, RefusesALayoutOfANewerVersion) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  Admin admin(admin_);
  admin.Value(fmt::format("UPDATE vx3wt_schema SET version = {}", kSeriesSchemaVersion + 1));
  auto newer = OpenSeriesServer(connection_);
  const SeriesStatus status = newer->JoinSeries("remote-433", 1, 0xFFFF);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  EXPECT_EQ(status.status.error,
            fmt::format("the serial server's tables were made by a newer version of this program (server version {}, "
                        "this version reads up to {})",
                        kSeriesSchemaVersion + 1, kSeriesSchemaVersion));
}

// The layout as version 2 left it: the blocks without their kind, a reservation's request unique
// among all blocks, no claims or conflicts, the rows taken without a token. (The old
// reservation's body does not matter: the upgrade replaces it.)
// The layout as version 4 left it: rows without their hashes, and no reading them back. (The old
// row-appending function's body does not matter: the upgrade replaces it.)
constexpr const char* kBackToVersion4 = R"sql(
DROP FUNCTION station_row_hashes(text, text, bigint, integer);
DROP FUNCTION store_station_rows(text, text, bigint[], text[], bigint[], jsonb[], text[]);
ALTER TABLE station_rows DROP COLUMN hash;
ALTER TABLE record_rows DROP COLUMN hash;
CREATE FUNCTION store_station_rows(p_station text, p_token text, p_seqs bigint[], p_tables text[], p_ids bigint[],
                                   p_rows jsonb[]) RETURNS bigint
  LANGUAGE sql AS 'SELECT 0::bigint';
UPDATE vx3wt_schema SET version = 4;
)sql";
// The layout as version 3 left it: the stations' statements not yet behind functions.
constexpr const char* kBackToVersion3 = R"sql(
DROP FUNCTION claim_station(text, text), join_series(text, bigint, bigint), conflict_count(text, text), applied_rows(text);
UPDATE vx3wt_schema SET version = 3;
)sql";
constexpr const char* kBackToVersion2 = R"sql(
DROP TRIGGER series_blocks_apart ON series_blocks;
DROP FUNCTION series_blocks_apart();
DROP FUNCTION claim_used_values(text, text, text, bigint, bigint);
DROP FUNCTION store_station_rows(text, text, bigint[], text[], bigint[], jsonb[]);
DROP FUNCTION reserve_block(text, text, text, bigint, bigint);
DROP TABLE conflicts, value_claims;
DROP INDEX series_blocks_by_request, series_blocks_by_claim;
ALTER TABLE series_blocks DROP COLUMN kind;
ALTER TABLE series_blocks ADD CONSTRAINT series_blocks_station_request_key UNIQUE (station, request);
CREATE FUNCTION reserve_block(p_series text, p_station text, p_request text, p_span bigint,
                              OUT block_id bigint, OUT first_value bigint, OUT span bigint)
  LANGUAGE sql AS 'SELECT 0::bigint, 0::bigint, 0::bigint';
UPDATE vx3wt_schema SET version = 2;
)sql";
// Version 1 had no stations either.
constexpr const char* kBackToVersion1 = "DROP TABLE stations; UPDATE vx3wt_schema SET version = 1;";

struct UpgradeCase {
  const char* name;
  int from;
};

class UpgradeTest : public SeriesServerTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeTest, AnOlderLayoutIsUpgradedWithEveryRowKept) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 0x1000, 0xFFFF));
  const ReservedBlock r1 = Reserve(*store_, "r1");
  Reserve(*store_, "r2", 50, "bench-2");
  std::int64_t applied = 0;
  ASSERT_TRUE(Send("bench-1", Rows(1, 5), applied));
  Admin admin(admin_);
  ASSERT_EQ(admin.Error(kBackToVersion4), "");
  if (GetParam().from <= 3) {
    ASSERT_EQ(admin.Error(kBackToVersion3), "");
  }
  if (GetParam().from <= 2) {
    ASSERT_EQ(admin.Error(kBackToVersion2), "");
  }
  if (GetParam().from == 1) {
    ASSERT_EQ(admin.Error(kBackToVersion1), "");
  }
  // A block the older version gave out after the rows above.
  admin.Value("INSERT INTO series_blocks(series, station, request, first_value, span) "
              "VALUES ('remote-433', 'bench-3', 'r1', 4096 + 150, 10)");
  admin.Value("UPDATE series SET next_value = 4096 + 160");
  constexpr const char* kAllRows = "SELECT string_agg(seq || ':' || row::text, ',' ORDER BY seq) FROM station_rows";
  const std::string rowsBefore = admin.Value(kAllRows);

  // A station never upgrades the layout: it says who must, and leaves the server as it is.
  auto upgraded = OpenSeriesServer(connection_);
  ReservedBlock refused;
  const SeriesStatus old = upgraded->ReserveBlock("remote-433", "bench-1", "r9", 100, 0, refused);
  EXPECT_EQ(old.layout, LayoutNeed::OlderLayout);
  EXPECT_EQ(old.layoutVersion, GetParam().from);
  EXPECT_EQ(old.status.error, fmt::format("the serial server needs `vx3wt-cli series init` (its layout is version {}, "
                                          "this program needs {})",
                                          GetParam().from, kSeriesSchemaVersion));
  EXPECT_EQ(admin.Number("SELECT version FROM vx3wt_schema"), GetParam().from);
  SeriesInitReport report;
  const SeriesStatus init = InitSeriesServer(admin_, {}, report);
  ASSERT_TRUE(init) << init.status.error;
  EXPECT_EQ(report.fromVersion, GetParam().from);
  EXPECT_EQ(report.toVersion, kSeriesSchemaVersion);

  // The blocks given before are still the stations' own: asked again, each comes back.
  ReservedBlock again;
  ASSERT_TRUE(upgraded->ReserveBlock("remote-433", "bench-1", "r1", 100, 0, again));
  EXPECT_EQ(again, r1);
  EXPECT_EQ(Reserve(*upgraded, "r3").first, 0x1000 + 160);
  EXPECT_EQ(admin.Number("SELECT version FROM vx3wt_schema"), kSeriesSchemaVersion);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM vx3wt_schema"), 1);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), 4);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks WHERE kind = 'block'"), 4);
  EXPECT_EQ(admin.Value(kAllRows), rowsBefore);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM actions WHERE station = 'bench-1'"), 5);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM conflicts"), 0);
  // Version 2's stations keep their names; version 1 had none to keep.
  EXPECT_EQ(admin.Number("SELECT count(*) FROM stations"), GetParam().from == 1 ? 0 : 1);
  if (GetParam().from == 1) {
    const SeriesStatus claimed = upgraded->ClaimStation("bench-1", "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(claimed) << claimed.status.error;
  } else {
    ASSERT_TRUE(upgraded->SendRows("bench-1", Claimed(*upgraded, "bench-1"), Rows(4, 8), applied));
    EXPECT_EQ(applied, 8);
  }
  // The rows sent before have no hash; a row sent now keeps the one it carries, and the station
  // reads them all back in order.
  std::vector<OutboxRow> hashed = Rows(9, 9);
  hashed[0].hash = std::string(64, 'c');
  const std::string token = GetParam().from == 1 ? "0123456789abcdef0123456789abcdef" : Claimed(*upgraded, "bench-1");
  ASSERT_TRUE(upgraded->SendRows("bench-1", token, hashed, applied));
  std::vector<StationRowHash> read;
  ASSERT_TRUE(upgraded->RowHashes("bench-1", token, 0, 100, read));
  ASSERT_EQ(read.size(), GetParam().from == 1 ? 6U : 9U);
  for (std::size_t i = 0; i + 1 < read.size(); ++i) EXPECT_FALSE(read[i].hash.has_value()) << read[i].seq;
  EXPECT_EQ(read.back().seq, 9);
  EXPECT_EQ(read.back().hash, std::string(64, 'c'));
  EXPECT_EQ(admin.Value("SELECT hash FROM record_rows WHERE station = 'bench-1' AND local_id = 9"), std::string(64, 'c'));
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeTest,
                         ::testing::Values(UpgradeCase{"FromVersion1", 1}, UpgradeCase{"FromVersion2", 2},
                                           UpgradeCase{"FromVersion3", 3}, UpgradeCase{"FromVersion4", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClaimStep {
  const char* name;
  int store;  // 0: the test's store, 1: a second station's connection
  const char* station;
  const char* token;
  const char* error;  // empty: the claim holds
};

TEST_F(SeriesServerTest, AStationNameBelongsToTheFirstRecordThatClaimsIt) {
  constexpr const char* kFirst = "0123456789abcdef0123456789abcdef";
  constexpr const char* kSecond = "fedcba9876543210fedcba9876543210";
  auto second = OpenSeriesServer(connection_);
  SeriesServer* stores[] = {store_.get(), second.get()};
  const ClaimStep steps[] = {
      {"first claim", 0, "bench-1", kFirst, ""},
      {"the same record again", 0, "bench-1", kFirst, ""},
      {"the same record from another connection", 1, "bench-1", kFirst, ""},
      {"another record, the same name", 1, "bench-1", kSecond,
       R"(the station name "bench-1" is taken by another station on the serial server)"},
      {"the other record under a name of its own", 1, "bench-2", kSecond, ""},
      {"the first record, the other's name", 0, "bench-2", kFirst,
       R"(the station name "bench-2" is taken by another station on the serial server)"},
      {"a name with quotes is only a name", 0, R"(line 'A'; "3")", kFirst, ""},
      {"and taken like any other", 1, R"(line 'A'; "3")", kSecond,
       R"(the station name "line 'A'; "3"" is taken by another station on the serial server)"},
  };
  for (const ClaimStep& step : steps) {
    SCOPED_TRACE(step.name);
    const SeriesStatus status = stores[step.store]->ClaimStation(step.station, step.token);
    EXPECT_EQ(status.status.ok, std::string_view(step.error).empty()) << status.status.error;
    EXPECT_EQ(status.status.error, step.error);
    EXPECT_FALSE(status.unreachable);
  }
  // A refusal changes nothing: each name keeps the record that claimed it first.
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM stations"), 3);
  EXPECT_EQ(admin.Value("SELECT token FROM stations WHERE name = 'bench-1'"), kFirst);
  EXPECT_EQ(admin.Value("SELECT token FROM stations WHERE name = 'bench-2'"), kSecond);
  // The connection that was refused still serves.
  ASSERT_TRUE(second->JoinSeries("remote-433", 1, 0xFFFF));
  EXPECT_EQ(Reserve(*second, "r1", 10, "bench-2").first, 1);
}

TEST_F(SeriesServerTest, BlocksFollowEachOtherAndMoveTheSeriesPastThem) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 0x1000, 0xFFFF));
  const ReservedBlock first = Reserve(*store_, "r1");
  const ReservedBlock second = Reserve(*store_, "r2", 50);
  EXPECT_EQ(first.first, 0x1000);
  EXPECT_EQ(first.span, 100);
  EXPECT_EQ(second.first, 0x1000 + 100);
  EXPECT_EQ(second.span, 50);
  EXPECT_NE(first.id, second.id);
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), 0x1000 + 150);
}

struct RefusalCase {
  const char* name;
  const char* series;
  std::int64_t span;
  const char* error;
};

class ReservationRefusalTest : public SeriesServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReservationRefusalTest, RefusesAndReservesNothing) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 0xFF00, 0xFFFF));  // 256 values left
  ReservedBlock block;
  const SeriesStatus status = store_->ReserveBlock(GetParam().series, "bench-1", "r1", GetParam().span, 0, block);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  EXPECT_NE(status.status.error.find(GetParam().error), std::string::npos) << status.status.error;
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), 0xFF00);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), 0);
  // The connection is fit for the next request.
  EXPECT_EQ(Reserve(*store_, "r2", 256).first, 0xFF00);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservationRefusalTest,
    ::testing::Values(RefusalCase{"UnknownSeries", "remote-868", 10, "the series \"remote-868\" is not on the server"},
                      RefusalCase{"PastTheLastValue", "remote-433", 257, "has fewer than 257 values left"},
                      RefusalCase{"EmptyBlock", "remote-433", 0, "a block holds at least one value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeriesServerTest, ARequestAskedAgainGetsItsOwnBlockBack) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  const ReservedBlock first = Reserve(*store_, "bench-1:7");
  // The answer was lost: the station asks again, from a new connection.
  auto again = OpenSeriesServer(connection_);
  EXPECT_EQ(Reserve(*again, "bench-1:7"), first);
  // Another station's request of the same name is its own.
  EXPECT_EQ(Reserve(*again, "bench-1:7", 100, "bench-2").first, first.first + 100);
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), 201);
}

TEST_F(SeriesServerTest, ManyConnectionsAtOnceNeverOverlap) {
  constexpr int kStations = 8;
  constexpr int kBlocksEach = 40;
  constexpr std::int64_t kSpan = 7;
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 1'000'000));
  std::vector<std::vector<ReservedBlock>> got(kStations);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int s = 0; s < kStations; ++s) {
    threads.emplace_back([&, s] {
      auto store = OpenSeriesServer(connection_);
      const std::string station = fmt::format("bench-{}", s);
      for (int b = 0; b < kBlocksEach; ++b) {
        ReservedBlock block;
        if (!store->ReserveBlock("remote-433", station, fmt::format("r{}", b), kSpan, 0, block)) ++failures;
        got[static_cast<std::size_t>(s)].push_back(block);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  std::vector<std::int64_t> firsts;
  for (const auto& blocks : got) {
    for (const auto& block : blocks) firsts.push_back(block.first);
  }
  std::sort(firsts.begin(), firsts.end());
  // Every block begins where the one before ends: no overlap and no gap.
  ASSERT_EQ(firsts.size(), static_cast<std::size_t>(kStations * kBlocksEach));
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], 1 + static_cast<std::int64_t>(i) * kSpan);
}

TEST_F(SeriesServerTest, AConnectionCutDuringAReservationReservesNothingTwice) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  Admin admin(admin_);
  ASSERT_TRUE(admin.ok());
  Admin killer(admin_);
  // The station's sessions that wait for the series row, cut each time one does, `times` times
  // at most or until the reservation has answered.
  const auto cutWaiting = [&killer](const std::atomic<bool>& answered, int times) {
    int cuts = 0;
    for (int tries = 0; tries < 1000 && cuts < times && !answered.load(); ++tries) {
      const std::string waiting = killer.Value(
          "SELECT pid FROM pg_stat_activity WHERE application_name = 'vx3wt' AND wait_event_type = 'Lock' LIMIT 1");
      if (!waiting.empty()) {
        killer.Value("SELECT pg_terminate_backend(" + waiting + ")");
        ++cuts;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cuts;
  };

  // Another session holds the series row, so the station's reservation waits inside its
  // transaction; its connection is cut there, and so is the new one it makes to ask again.
  admin.Value("BEGIN");
  admin.Value("SELECT next_value FROM series FOR UPDATE");
  SeriesStatus cut;
  std::atomic<bool> answered{false};
  std::thread station([&] {
    ReservedBlock block;
    cut = store_->ReserveBlock("remote-433", "bench-1", "bench-1:1", 100, 0, block);
    answered = true;
  });
  EXPECT_EQ(cutWaiting(answered, 2), 2);
  station.join();
  admin.Value("COMMIT");
  EXPECT_FALSE(cut);
  EXPECT_TRUE(cut.unreachable) << cut.status.error;
  EXPECT_EQ(cut.status.error.rfind("the serial server cannot be reached", 0), 0U) << cut.status.error;
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), 0);
  // The station asks again under the same name: one block, and the series moved once.
  const ReservedBlock block = Reserve(*store_, "bench-1:1");
  EXPECT_EQ(block.first, 1);
  EXPECT_EQ(Reserve(*store_, "bench-1:1"), block);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), 1);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), 101);

  // One cut alone is mended at once: the request goes again on a new connection and, when the
  // row is free, reserves one block.
  admin.Value("BEGIN");
  admin.Value("SELECT next_value FROM series FOR UPDATE");
  SeriesStatus mended;
  ReservedBlock second;
  answered = false;
  std::thread again([&] {
    mended = store_->ReserveBlock("remote-433", "bench-1", "bench-1:2", 100, 0, second);
    answered = true;
  });
  EXPECT_EQ(cutWaiting(answered, 1), 1);
  // The request asked again waits for the row too.
  for (int tries = 0; tries < 500; ++tries) {
    if (!killer.Value("SELECT pid FROM pg_stat_activity WHERE application_name = 'vx3wt' AND wait_event_type = "
                      "'Lock' LIMIT 1")
             .empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  admin.Value("COMMIT");
  again.join();
  EXPECT_TRUE(mended) << mended.status.error;
  EXPECT_EQ(second.first, 101);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), 2);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), 201);
}

TEST_F(SeriesServerTest, AStoppedServerIsUnreachableAndUsedAgainWhenBack) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  Reserve(*store_, "r1");
  PgTestServer& server = PgTestServer::Shared();
  ASSERT_TRUE(server.Stop());
  ReservedBlock block;
  const SeriesStatus down = store_->ReserveBlock("remote-433", "bench-1", "r2", 100, 0, block);
  EXPECT_FALSE(down);
  EXPECT_TRUE(down.unreachable);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(Reserve(*store_, "r2").first, 101);
}

TEST_F(SeriesServerTest, NoMessageCarriesThePassword) {
  // A server that asks for a password the store gives wrongly: the refusal never shows it.
  auto wrong = OpenSeriesServer(connection_ + " password=Hunter2-secret host=/nonexistent-folder");
  ReservedBlock block;
  const SeriesStatus status = wrong->ReserveBlock("remote-433", "bench-1", "r1", 100, 0, block);
  EXPECT_FALSE(status);
  EXPECT_TRUE(status.unreachable);
  EXPECT_EQ(status.status.error.find("Hunter2"), std::string::npos) << status.status.error;
}

TEST_F(SeriesServerTest, RowsAreStoredOnceEachInTheStationsOrder) {
  std::int64_t applied = -1;
  ASSERT_TRUE(store_->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 0);
  ASSERT_TRUE(Send("bench-1", Rows(1, 10), applied));
  EXPECT_EQ(applied, 10);
  // Sent again (the answer was lost), overlapping the next rows: each stored once.
  ASSERT_TRUE(Send("bench-1", Rows(5, 20), applied));
  EXPECT_EQ(applied, 20);
  ASSERT_TRUE(Send("bench-2", Rows(1, 3), applied));
  EXPECT_EQ(applied, 3);
  Admin admin(admin_);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM station_rows WHERE station = 'bench-1'"), 20);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM actions"), 23);
  // Texts with quotes and backslashes arrive as they were.
  EXPECT_EQ(admin.Value("SELECT message FROM actions WHERE station = 'bench-1' AND id = 7"), R"(it's "ok" \ {})");
}

TEST_F(SeriesServerTest, TheNewestStateOfARowIsTheOneShown) {
  std::int64_t applied = 0;
  // An action written when its command starts, then again with its result, in one batch.
  const std::vector<OutboxRow> rows{{1, "actions", 4, R"({"id":4,"result":"unknown"})", ""},
                                    {2, "actions", 4, R"({"id":4,"result":"pass"})", ""}};
  ASSERT_TRUE(Send("bench-1", rows, applied));
  // The first of them again, late: it does not take the newer state back.
  ASSERT_TRUE(Send("bench-1", {rows[0]}, applied));
  Admin admin(admin_);
  EXPECT_EQ(admin.Value("SELECT result FROM actions WHERE station = 'bench-1' AND id = 4"), "pass");
}

TEST_F(SeriesServerTest, ARowThatIsNotJsonIsRefusedWithNothingStored) {
  std::int64_t applied = 0;
  std::vector<OutboxRow> rows = Rows(1, 3);
  rows[1].row = "{not json";
  const SeriesStatus status = Send("bench-1", rows, applied);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  ASSERT_TRUE(store_->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 0);
}

// --- the stations' tokens and the rows' contents ---

struct TokenCase {
  const char* name;
  const char* station;
  const char* token;  // nullptr: the station's own
  const char* error;  // empty: the rows are taken
};

class RowTokenTest : public SeriesServerTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(RowTokenTest, RowsAreTakenOnlyUnderTheTokenThatClaimedTheStation) {
  const std::string own = Claimed(*store_, "bench-1");
  Claimed(*store_, "bench-2");
  const std::string token = GetParam().token != nullptr ? GetParam().token : own;
  std::int64_t applied = -1;
  const SeriesStatus status = store_->SendRows(GetParam().station, token, Rows(1, 3), applied);
  EXPECT_EQ(status.status.error, GetParam().error);
  EXPECT_FALSE(status.unreachable);
  ASSERT_TRUE(store_->AppliedRows(GetParam().station, applied));
  EXPECT_EQ(applied, std::string_view(GetParam().error).empty() ? 3 : 0);
  // The connection serves the station that owns its token.
  ASSERT_TRUE(store_->SendRows("bench-1", own, Rows(1, 4), applied));
  EXPECT_EQ(applied, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTokenTest,
    ::testing::Values(
        TokenCase{"TheStationsOwnToken", "bench-1", nullptr, ""},
        TokenCase{"AnotherStationsToken", "bench-2", nullptr,
                  R"(the station "bench-2" is claimed by another record on the serial server: its rows are not taken)"},
        TokenCase{"NoToken", "bench-1", "",
                  R"(the station "bench-1" is claimed by another record on the serial server: its rows are not taken)"},
        TokenCase{"AStationNeverClaimed", "bench-9", nullptr,
                  R"(the station "bench-9" has not claimed its name on the serial server: its rows are not taken)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowAgainCase {
  const char* name;
  std::vector<OutboxRow> batch;
  const char* error;  // empty: the batch is taken
};

class RowAgainTest : public SeriesServerTest, public ::testing::WithParamInterface<RowAgainCase> {};

TEST_P(RowAgainTest, ARowNumberTheServerHoldsTakesOnlyTheSameRow) {
  std::int64_t applied = 0;
  ASSERT_TRUE(Send("bench-1", {{1, "actions", 1, R"({"id":1,"result":"unknown"})", ""},
                               {2, "actions", 1, R"({"id":1,"result":"pass"})", ""}},
                   applied));
  const SeriesStatus status = Send("bench-1", GetParam().batch, applied);
  EXPECT_EQ(status.status.error, GetParam().error);
  EXPECT_FALSE(status.unreachable);
  Admin admin(admin_);
  if (std::string_view(GetParam().error).empty()) {
    EXPECT_TRUE(status) << status.status.error;
    EXPECT_EQ(applied, GetParam().batch.back().seq);
    return;
  }
  // Nothing of the batch is stored, and what the server held is as it was.
  ASSERT_TRUE(store_->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM station_rows"), 2);
  EXPECT_EQ(admin.Value("SELECT row::text FROM station_rows WHERE seq = 2"), R"({"id": 1, "result": "pass"})");
  EXPECT_EQ(admin.Value("SELECT string_agg(id || ':' || result, ',') FROM actions"), "1:pass");
}

constexpr const char* kOtherRow2 =
    R"(the station "bench-1" sent row 2 with other contents than the serial server holds under that number: )"
    "nothing of its batch is stored";

INSTANTIATE_TEST_SUITE_P(
    Cases, RowAgainTest,
    ::testing::Values(
        RowAgainCase{"TheSameRowsAgain", {{2, "actions", 1, R"({"id":1,"result":"pass"})", ""}, {3, "jobs", 1, "{}", ""}}, ""},
        // The server holds a row's contents, not its spelling.
        RowAgainCase{"TheSameRowSpelledOtherwise",
                     {{2, "actions", 1, R"({ "result" : "pass", "id" : 1 })", ""}, {3, "jobs", 1, "{}", ""}},
                     ""},
        RowAgainCase{"OtherContents",
                     {{2, "actions", 1, R"({"id":1,"result":"fail"})", ""}, {3, "jobs", 1, "{}", ""}},
                     kOtherRow2},
        RowAgainCase{"AnotherTable", {{2, "serials", 1, R"({"id":1,"result":"pass"})", ""}, {3, "jobs", 1, "{}", ""}},
                     kOtherRow2},
        RowAgainCase{"AnotherRowOfTheTable",
                     {{2, "actions", 2, R"({"id":1,"result":"pass"})", ""}, {3, "jobs", 1, "{}", ""}},
                     kOtherRow2},
        RowAgainCase{"TheLastOfTheBatch", {{3, "jobs", 1, "{}", ""}, {2, "actions", 1, R"({"id":1})", ""}}, kOtherRow2},
        RowAgainCase{"OneNumberTwiceInTheBatch",
                     {{3, "jobs", 1, "{}", ""}, {4, "jobs", 2, "{}", ""}, {4, "jobs", 3, "{}", ""}},
                     R"(the station "bench-1" sent row 4 with other contents than the serial server holds under )"
                     "that number: nothing of its batch is stored"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- blocks kept apart by the server ---

struct FloorCase {
  const char* name;
  std::int64_t nextValue;  // set by hand before the reservation
  std::int64_t atLeast;
  std::int64_t first;  // the block's first value
};

class ReservationFloorTest : public SeriesServerTest, public ::testing::WithParamInterface<FloorCase> {};

TEST_P(ReservationFloorTest, AReservationStartsPastEveryBlockAndAtTheFloor) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1000, 0xFFFF));
  ReserveFrom("bench-1", "r1", 100);                // 1000 .. 1099
  ReserveFrom("bench-2", "r1", 100, 1150);          // 1150 .. 1249, past a gap
  ClaimedValues claim;
  ASSERT_TRUE(store_->ClaimUsedValues("remote-433", "bench-2", "c1", 1250, 1259, claim));  // beyond 1250 .. 1259
  Admin admin(admin_);
  admin.Value(fmt::format("UPDATE series SET next_value = {}", GetParam().nextValue));
  const ReservedBlock block = ReserveFrom("bench-3", "r1", 10, GetParam().atLeast);
  EXPECT_EQ(block.first, GetParam().first);
  EXPECT_EQ(block.span, 10);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), GetParam().first + 10);
  EXPECT_EQ(admin.Number(kOverlappingBlocks), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservationFloorTest,
    ::testing::Values(FloorCase{"TheNextValueMovedBackToTheStart", 1000, 0, 1260},
                      FloorCase{"TheNextValueMovedIntoTheGap", 1100, 0, 1260},
                      FloorCase{"TheNextValueMovedToZero", 0, 0, 1260},
                      FloorCase{"AFloorBelowTheBlocks", 1260, 1050, 1260},
                      FloorCase{"AFloorPastTheBlocks", 1260, 5000, 5000},
                      FloorCase{"TheNextValuePastTheBlocks", 3000, 0, 3000},
                      FloorCase{"TheNextValueAndAFloorPastTheBlocks", 3000, 4000, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

struct HandBlockCase {
  const char* name;
  const char* sql;  // a statement on series_blocks
  bool refused;
};

class HandBlockTest : public SeriesServerTest, public ::testing::WithParamInterface<HandBlockCase> {};

TEST_P(HandBlockTest, TheServerRefusesABlockOverAnother) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1000, 0xFFFF));
  ASSERT_TRUE(store_->JoinSeries("remote-868", 1000, 0xFFFF));
  ReserveFrom("bench-1", "r1", 100);  // 1000 .. 1099
  ReserveFrom("bench-2", "r1", 100);  // 1100 .. 1199
  Admin admin(admin_);
  const std::int64_t before = admin.Number("SELECT count(*) FROM series_blocks");
  const std::string error = admin.Error(GetParam().sql);
  if (GetParam().refused) {
    EXPECT_NE(error.find("of the series \"remote-433\" overlap block"), std::string::npos) << error;
    EXPECT_NE(error.find("no value is given twice"), std::string::npos) << error;
    EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"), before);
  } else {
    EXPECT_EQ(error, "");
  }
  EXPECT_EQ(admin.Number(kOverlappingBlocks), 0);
}

#define VX3_HAND_BLOCK(first, span)                                                                             \
  "INSERT INTO series_blocks(series, station, request, first_value, span) VALUES ('remote-433', 'bench-9', 'h', " \
  #first ", " #span ")"

INSTANTIATE_TEST_SUITE_P(
    Cases, HandBlockTest,
    ::testing::Values(
        HandBlockCase{"Inside", VX3_HAND_BLOCK(1010, 5), true},
        HandBlockCase{"TheSameValues", VX3_HAND_BLOCK(1000, 100), true},
        HandBlockCase{"OverItsStart", VX3_HAND_BLOCK(990, 11), true},
        HandBlockCase{"OverItsEnd", VX3_HAND_BLOCK(1199, 5), true},
        HandBlockCase{"OverTwoBlocks", VX3_HAND_BLOCK(1050, 100), true},
        HandBlockCase{"AroundEveryBlock", VX3_HAND_BLOCK(0, 5000), true},
        HandBlockCase{"AsABeyondBlock",
                      "INSERT INTO series_blocks(series, station, request, first_value, span, kind) "
                      "VALUES ('remote-433', 'bench-9', 'h', 1099, 1, 'beyond')",
                      true},
        HandBlockCase{"AMoveOntoAnother", "UPDATE series_blocks SET first_value = 1050 WHERE station = 'bench-2'",
                      true},
        HandBlockCase{"JustBefore", VX3_HAND_BLOCK(990, 10), false},
        HandBlockCase{"JustAfter", VX3_HAND_BLOCK(1200, 10), false},
        HandBlockCase{"AnotherSeries",
                      "INSERT INTO series_blocks(series, station, request, first_value, span) "
                      "VALUES ('remote-868', 'bench-9', 'h', 1000, 100)",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

#undef VX3_HAND_BLOCK

// --- claims of values a Writer used on its own ---

struct ClaimCase {
  const char* name;
  std::int64_t first;
  std::int64_t last;
  std::vector<std::pair<std::int64_t, std::int64_t>> claimed;  // first, span
  std::vector<ValueConflict> conflicts;
  std::int64_t nextValue;  // the series' next value afterwards
};

class ClaimTest : public SeriesServerTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimTest, ValuesNoOtherStationHoldsBecomeTheStationsAndTheRestAreConflicts) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1000, 0xFFFF));
  ReserveFrom("bench-1", "r1", 10);        // 1000 .. 1009
  ReserveFrom("bench-2", "r1", 10);        // 1010 .. 1019
  ReserveFrom("bench-2", "r2", 10);        // 1020 .. 1029
  ReserveFrom("bench-1", "r2", 10);        // 1030 .. 1039
  ReserveFrom("bench-3", "r1", 10);        // 1040 .. 1049
  ReserveFrom("bench-3", "r2", 10, 1060);  // 1060 .. 1069, past a gap
  Admin admin(admin_);
  const std::int64_t blocksBefore = admin.Number("SELECT count(*) FROM series_blocks");

  ClaimedValues claim;
  const SeriesStatus status =
      store_->ClaimUsedValues("remote-433", "bench-1", "c1", GetParam().first, GetParam().last, claim);
  ASSERT_TRUE(status) << status.status.error;
  std::vector<std::pair<std::int64_t, std::int64_t>> claimed;
  for (const ReservedBlock& block : claim.claimed) {
    claimed.emplace_back(block.first, block.span);
    EXPECT_EQ(admin.Value(fmt::format("SELECT station || ' ' || kind || ' ' || first_value || ' ' || span "
                                      "FROM series_blocks WHERE id = {}",
                                      block.id)),
              fmt::format("bench-1 beyond {} {}", block.first, block.span));
  }
  EXPECT_EQ(claimed, GetParam().claimed);
  EXPECT_EQ(claim.conflicts, GetParam().conflicts);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), GetParam().nextValue);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"),
            blocksBefore + static_cast<std::int64_t>(GetParam().claimed.size()));
  EXPECT_EQ(admin.Number(kOverlappingBlocks), 0);
  const auto conflictCount = static_cast<std::int64_t>(GetParam().conflicts.size());
  EXPECT_EQ(admin.Number("SELECT count(*) FROM conflicts WHERE station = 'bench-1' AND series = 'remote-433'"),
            conflictCount);
  std::int64_t count = -1;
  ASSERT_TRUE(store_->ConflictCount("remote-433", "bench-1", count));
  EXPECT_EQ(count, conflictCount);
  ASSERT_TRUE(store_->ConflictCount("remote-433", "bench-2", count));
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(store_->ConflictCount("remote-868", "bench-1", count));
  EXPECT_EQ(count, 0);

  // The answer was lost: asked again from a new connection, the claim answers the same and
  // claims nothing twice.
  auto again = OpenSeriesServer(connection_);
  ClaimedValues second;
  ASSERT_TRUE(again->ClaimUsedValues("remote-433", "bench-1", "c1", GetParam().first, GetParam().last, second));
  EXPECT_EQ(second.claimed, claim.claimed);
  EXPECT_EQ(second.conflicts, claim.conflicts);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks"),
            blocksBefore + static_cast<std::int64_t>(GetParam().claimed.size()));
  EXPECT_EQ(admin.Number("SELECT count(*) FROM conflicts"), conflictCount);
  EXPECT_EQ(admin.Number("SELECT next_value FROM series"), GetParam().nextValue);
  // A later reservation never hands a claimed value out.
  admin.Value("UPDATE series SET next_value = 1000");
  const ReservedBlock next = ReserveFrom("bench-4", "r1", 5);
  const std::int64_t past = std::max<std::int64_t>(1070, GetParam().last + 1);
  EXPECT_EQ(next.first, past);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimTest,
    ::testing::Values(
        ClaimCase{"PastEveryBlock", 1070, 1079, {{1070, 10}}, {}, 1080},
        ClaimCase{"AGapBetweenBlocks", 1052, 1055, {{1052, 4}}, {}, 1070},
        ClaimCase{"ItsOwnBlock", 1003, 1007, {}, {}, 1070},
        ClaimCase{"AnotherStationsBlock", 1012, 1014, {}, {{"bench-2", 1012, 1014}}, 1070},
        ClaimCase{"AnotherStationsBlocksThatFollowEachOther", 1015, 1025, {}, {{"bench-2", 1015, 1025}}, 1070},
        ClaimCase{"OneValue", 1049, 1049, {}, {{"bench-3", 1049, 1049}}, 1070},
        ClaimCase{"AcrossEverything",
                  1005,
                  1075,
                  {{1050, 10}, {1070, 6}},
                  {{"bench-2", 1010, 1029}, {"bench-3", 1040, 1049}, {"bench-3", 1060, 1069}},
                  1076}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClaimRefusalCase {
  const char* name;
  const char* series;
  const char* request;
  std::int64_t first;
  std::int64_t last;
  const char* error;
};

class ClaimRefusalTest : public SeriesServerTest, public ::testing::WithParamInterface<ClaimRefusalCase> {};

TEST_P(ClaimRefusalTest, RefusesAndClaimsNothing) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1000, 0xFFFF));
  ReserveFrom("bench-2", "r1", 10);
  ClaimedValues claim;
  ASSERT_TRUE(store_->ClaimUsedValues("remote-433", "bench-1", "c1", 1020, 1021, claim));
  Admin admin(admin_);
  constexpr const char* kState =
      "SELECT (SELECT count(*) FROM series_blocks) || ' ' || (SELECT count(*) FROM conflicts) || ' ' || "
      "(SELECT count(*) FROM value_claims) || ' ' || (SELECT next_value FROM series)";
  const std::string before = admin.Value(kState);
  const ClaimRefusalCase& c = GetParam();
  const SeriesStatus status = store_->ClaimUsedValues(c.series, "bench-1", c.request, c.first, c.last, claim);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  EXPECT_EQ(status.status.error, c.error);
  EXPECT_TRUE(claim.claimed.empty());
  EXPECT_TRUE(claim.conflicts.empty());
  EXPECT_EQ(admin.Value(kState), before);
  // The connection is fit for the next claim.
  ASSERT_TRUE(store_->ClaimUsedValues("remote-433", "bench-1", "c9", 1005, 1030, claim));
  EXPECT_EQ(claim.conflicts, (std::vector<ValueConflict>{{"bench-2", 1005, 1009}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimRefusalTest,
    ::testing::Values(
        ClaimRefusalCase{"FirstPastLast", "remote-433", "c2", 1030, 1029,
                         "a claim of used values runs from its first value up to its last (asked for 1030 .. 1029)"},
        ClaimRefusalCase{"NegativeValues", "remote-433", "c2", -5, 3,
                         "a series holds no negative values (asked for -5 .. 3)"},
        ClaimRefusalCase{"UnknownSeries", "remote-868", "c2", 1030, 1039,
                         R"(the series "remote-868" is not on the server)"},
        ClaimRefusalCase{"AClaimsNameForOtherValues", "remote-433", "c1", 1020, 1029,
                         R"(the claim "c1" of the station "bench-1" was made for the values 1020 .. 1021 )"
                         R"(of the series "remote-433")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeriesServerTest, ReservationsAndClaimsFromManyConnectionsAtOnceNeverOverlap) {
  constexpr int kStations = 6;
  constexpr int kRounds = 30;
  constexpr std::int64_t kSpan = 5;
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 1'000'000));
  Admin admin(admin_);
  std::atomic<int> failures{0};
  std::atomic<int> outside{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kStations; ++s) {
    threads.emplace_back([&, s] {
      auto store = OpenSeriesServer(connection_);
      const std::string station = fmt::format("bench-{}", s);
      for (int round = 0; round < kRounds; ++round) {
        ReservedBlock block;
        if (!store->ReserveBlock("remote-433", station, fmt::format("r{}", round), kSpan, 0, block)) {
          ++failures;
          continue;
        }
        // The Writer ran on its own past the block: the values after it, which other stations
        // may be reserving at the same time.
        const std::int64_t first = block.first + block.span;
        const std::int64_t last = first + 1 + round % 4;
        ClaimedValues claim;
        if (!store->ClaimUsedValues("remote-433", station, fmt::format("c{}", round), first, last, claim)) {
          ++failures;
          continue;
        }
        for (const ReservedBlock& got : claim.claimed) {
          if (got.first < first || got.first + got.span - 1 > last) ++outside;
        }
        for (const ValueConflict& conflict : claim.conflicts) {
          if (conflict.first < first || conflict.last > last || conflict.otherStation == station) ++outside;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(outside.load(), 0);
  EXPECT_EQ(admin.Number(kOverlappingBlocks), 0);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM series_blocks WHERE kind = 'block'"), kStations * kRounds);
  // Every value claimed is either a beyond block of the claiming station or a conflict with another.
  EXPECT_EQ(admin.Number("SELECT count(*) FROM value_claims c WHERE "
                         "(SELECT COALESCE(sum(b.span), 0) FROM series_blocks b WHERE b.station = c.station AND "
                         " b.request = c.request AND b.kind = 'beyond') + "
                         "(SELECT COALESCE(sum(f.last_value - f.first_value + 1), 0) FROM conflicts f WHERE "
                         " f.station = c.station AND f.request = c.request) + "
                         "(SELECT COALESCE(sum(LEAST(c.last_value, b.first_value + b.span - 1) - "
                         "  GREATEST(c.first_value, b.first_value) + 1), 0) FROM series_blocks b WHERE "
                         " b.station = c.station AND b.kind = 'block' AND b.first_value <= c.last_value AND "
                         " b.first_value + b.span - 1 >= c.first_value) "
                         "<> c.last_value - c.first_value + 1"),
            0);
}

}  // namespace
}  // namespace vx3::ledger
