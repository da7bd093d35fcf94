// The shared series' server store against a real PostgreSQL server of the tests' own: the layout
// and its upgrade, the stations' names each held by one record, block reservations from many
// connections at once, a reservation whose connection dies, the server going away and coming
// back, the stations' rows stored once each; and the masking of passwords in connection strings.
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
        MaskCase{"host=db1 dbname=factory user=line", "host=db1 dbname=factory user=line"},
        MaskCase{"host=db1 password=s3cret user=line", "host=db1 password=******** user=line"},
        MaskCase{"host=db1 PASSWORD = s3cret", "host=db1 PASSWORD = ********"},
        MaskCase{"password='two words' host=db1", "password=******** host=db1"},
        MaskCase{R"(password='it\'s' host=db1)", "password=******** host=db1"},
        MaskCase{R"(password=a\ b host=db1)", "password=******** host=db1"},
        MaskCase{"host=db1 password=", "host=db1 password=********"},
        MaskCase{"host=db1 passfile=/etc/pgpass", "host=db1 passfile=/etc/pgpass"},
        MaskCase{"postgresql://line:s3cret@db1:5432/factory", "postgresql://line:********@db1:5432/factory"},
        MaskCase{"postgres://line@db1/factory?password=s3cret&sslmode=require",
                 "postgres://line@db1/factory?password=********&sslmode=require"},
        MaskCase{"postgresql://line@db1/factory", "postgresql://line@db1/factory"},
        // Not a connection string the client takes: whatever follows the break is hidden.
        MaskCase{"host=db1 s3cret", "host=db1 ********"}));

TEST(WithoutPasswordTest, TakesThePasswordOutOfAnyMessage) {
  EXPECT_EQ(WithoutPassword("authentication failed for s3cret", "host=db1 password=s3cret"),
            "authentication failed for ********");
  EXPECT_EQ(WithoutPassword("bad: two words", "password='two words'"), "bad: ********");
  EXPECT_EQ(WithoutPassword("no secret here", "host=db1"), "no secret here");
}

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

 private:
  Conn conn_;
};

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
    connection_ = server.NewDatabase(name.substr(0, 60));
    ASSERT_FALSE(connection_.empty());
    store_ = OpenSeriesServer(connection_);
  }

  ReservedBlock Reserve(SeriesServer& store, const std::string& request, std::int64_t span = 100,
                        const std::string& station = "bench-1") {
    ReservedBlock block;
    const SeriesStatus status = store.ReserveBlock("remote-433", station, request, span, 0, block);
    EXPECT_TRUE(status) << status.status.error;
    return block;
  }

  std::string connection_;
  std::unique_ptr<SeriesServer> store_;
};

TEST_F(SeriesServerTest, MakesItsLayoutOnceAndMarksItsVersion) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  // A second station on the same server finds the layout made and the series there.
  auto second = OpenSeriesServer(connection_);
  ASSERT_TRUE(second->JoinSeries("remote-433", 500, 0xFFFF));
  Admin admin(connection_);
  EXPECT_EQ(admin.Number("SELECT version FROM vx3wt_schema"), kSeriesSchemaVersion);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM vx3wt_schema"), 1);
  // Joining never moves a series that exists.
  EXPECT_EQ(admin.Number("SELECT next_value FROM series WHERE name = 'remote-433'"), 1);
}

TEST_F(SeriesServerTest, RefusesALayoutOfANewerVersion) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 1, 0xFFFF));
  Admin admin(connection_);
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

TEST_F(SeriesServerTest, AVersion1LayoutIsUpgradedWithItsSeriesKept) {
  ASSERT_TRUE(store_->JoinSeries("remote-433", 0x1000, 0xFFFF));
  Reserve(*store_, "r1");
  Admin admin(connection_);
  // The layout as the first version left it: no stations.
  admin.Value("DROP TABLE stations");
  admin.Value("UPDATE vx3wt_schema SET version = 1");
  auto upgraded = OpenSeriesServer(connection_);
  EXPECT_EQ(Reserve(*upgraded, "r2").first, 0x1000 + 100);
  EXPECT_EQ(admin.Number("SELECT version FROM vx3wt_schema"), kSeriesSchemaVersion);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM vx3wt_schema"), 1);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM stations"), 0);
  const SeriesStatus claimed = upgraded->ClaimStation("bench-1", "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(claimed) << claimed.status.error;
}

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
  Admin admin(connection_);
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
  Admin admin(connection_);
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
  Admin admin(connection_);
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
  Admin admin(connection_);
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
  Admin admin(connection_);
  ASSERT_TRUE(admin.ok());
  Admin killer(connection_);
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

std::vector<OutboxRow> Rows(std::int64_t from, std::int64_t to) {
  std::vector<OutboxRow> rows;
  for (std::int64_t seq = from; seq <= to; ++seq) {
    rows.push_back({seq, "actions", seq, fmt::format(R"({{"id":{},"result":"pass","message":"it's \"ok\" \\ {{}}"}})", seq)});
  }
  return rows;
}

TEST_F(SeriesServerTest, RowsAreStoredOnceEachInTheStationsOrder) {
  std::int64_t applied = -1;
  ASSERT_TRUE(store_->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 0);
  ASSERT_TRUE(store_->SendRows("bench-1", "", Rows(1, 10), applied));
  EXPECT_EQ(applied, 10);
  // Sent again (the answer was lost), overlapping the next rows: each stored once.
  ASSERT_TRUE(store_->SendRows("bench-1", "", Rows(5, 20), applied));
  EXPECT_EQ(applied, 20);
  ASSERT_TRUE(store_->SendRows("bench-2", "", Rows(1, 3), applied));
  EXPECT_EQ(applied, 3);
  Admin admin(connection_);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM station_rows WHERE station = 'bench-1'"), 20);
  EXPECT_EQ(admin.Number("SELECT count(*) FROM actions"), 23);
  // Texts with quotes and backslashes arrive as they were.
  EXPECT_EQ(admin.Value("SELECT message FROM actions WHERE station = 'bench-1' AND id = 7"), R"(it's "ok" \ {})");
}

TEST_F(SeriesServerTest, TheNewestStateOfARowIsTheOneShown) {
  std::int64_t applied = 0;
  // An action written when its command starts, then again with its result, in one batch.
  const std::vector<OutboxRow> rows{{1, "actions", 4, R"({"id":4,"result":"unknown"})"},
                                    {2, "actions", 4, R"({"id":4,"result":"pass"})"}};
  ASSERT_TRUE(store_->SendRows("bench-1", "", rows, applied));
  // The first of them again, late: it does not take the newer state back.
  ASSERT_TRUE(store_->SendRows("bench-1", "", {rows[0]}, applied));
  Admin admin(connection_);
  EXPECT_EQ(admin.Value("SELECT result FROM actions WHERE station = 'bench-1' AND id = 4"), "pass");
}

TEST_F(SeriesServerTest, ARowThatIsNotJsonIsRefusedWithNothingStored) {
  std::int64_t applied = 0;
  std::vector<OutboxRow> rows = Rows(1, 3);
  rows[1].row = "{not json";
  const SeriesStatus status = store_->SendRows("bench-1", "", rows, applied);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.unreachable);
  ASSERT_TRUE(store_->AppliedRows("bench-1", applied));
  EXPECT_EQ(applied, 0);
}

}  // namespace
}  // namespace vx3::ledger
