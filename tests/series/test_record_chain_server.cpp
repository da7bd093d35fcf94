// The chain of row hashes against the serial server: the server keeps each row a station sent
// with its hash, a station reads its own rows' hashes back, and the record compared with them
// names the first row the server holds otherwise (changed, replaced, taken away or added by the
// server's administrator), while rows still waiting in the outbox are passed over.
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ledger/outbox.h"
#include "ledger/record_chain.h"
#include "ledger/series_server.h"
#include "ledger/sqlite_ledger.h"
#include "platform/clock.h"
#include "support/ledger_job.h"
#include "support/pg_admin_query.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"
#include "support/temp_dir.h"

namespace vx3::ledger {
namespace {

using testing::PgTestServer;

rolling::RollingWords Value(std::uint16_t low) {
  rolling::RollingWords words{};
  words[0] = low;
  return words;
}

using testing::AdminValue;

class ChainServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgTestServer& server = PgTestServer::Shared();
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    ASSERT_TRUE(server.running() || server.Start());
    std::string name = fmt::format("h_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::replace(name.begin(), name.end(), '/', '_');
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(server, name.substr(0, 60));
    ASSERT_FALSE(database.station.empty()) << database.error;
    admin_ = database.admin;
    store_ = OpenSeriesServer(database.station);
    opened_ = OpenSqliteLedger(folder_.path(), clock_,
                               LedgerOptions{.station = "bench-1", .busyTimeoutMs = 2000, .vfsName = {},
                                             .machineId = {}, .owner = {}, .ownerHeld = {}});
    ASSERT_TRUE(opened_.ledger) << opened_.status.error;
    outbox_ = OutboxOf(*opened_.ledger);
    ASSERT_TRUE(outbox_->StartQueueing());
    ASSERT_TRUE(outbox_->Token(token_));
    const SeriesStatus claimed = store_->ClaimStation("bench-1", token_);
    ASSERT_TRUE(claimed) << claimed.status.error;
    ASSERT_TRUE(opened_.ledger->StartJob(testing::RollingJob(folder_.path()), job_));
  }

  // A chip of `outcome`: its action and serial written when issued and again with the result.
  void Chip(std::uint16_t value, Outcome outcome = Outcome::Pass) {
    const IssuedSerial issued = opened_.ledger->IssueSerial(job_, ActionKind::AutoProgram, Value(value));
    ASSERT_TRUE(issued.status) << issued.status.error;
    ASSERT_TRUE(opened_.ledger->FinishAction(issued.action, outcome, "Auto Program", 1500));
  }

  void Drain() {
    OutboxDrainer drainer(*outbox_, *store_, {.batchRows = 7});
    LedgerStatus status;
    bool unreachable = false;
    ASSERT_TRUE(drainer.DrainNow(status, unreachable)) << status.error;
  }

  ChainReport Verify() {
    RecordChain* chain = opened_.ledger->Chain();
    EXPECT_NE(chain, nullptr);
    const ServerRowPages pages = [this](std::int64_t after, std::size_t limit, std::vector<StationRowHash>& rows) {
      return store_->RowHashes("bench-1", token_, after, limit, rows);
    };
    ChainReport report;
    SeriesStatus serverStatus;
    const LedgerStatus verified = chain->VerifyChain(&pages, "bench-1", report, serverStatus);
    EXPECT_TRUE(verified) << verified.error;
    EXPECT_TRUE(serverStatus) << serverStatus.status.error;
    return report;
  }

  // The server's number of the row the record sent last for `table` row `id`.
  std::string LastSeqOf(const std::string& table, std::int64_t id) {
    return AdminValue(admin_, fmt::format("SELECT max(seq) FROM station_rows WHERE station = 'bench-1' AND "
                                          "table_name = '{}' AND local_id = {}",
                                          table, id));
  }

  testing::TempDir folder_;
  platform::SystemClock clock_;
  std::string admin_;
  std::unique_ptr<SeriesServer> store_;
  OpenedLedger opened_;
  LedgerOutbox* outbox_ = nullptr;
  std::string token_;
  JobId job_ = 0;
};

TEST_F(ChainServerTest, TheServerKeepsEachRowWithItsHashAndTheRecordAgreesWithIt) {
  for (std::uint16_t v = 1; v <= 4; ++v) Chip(v, v == 3 ? Outcome::Fail : Outcome::Pass);
  Drain();
  // Every row version the server took carries the hash the record's chain gave it, and the
  // newest state of each row carries its newest hash.
  EXPECT_EQ(AdminValue(admin_, "SELECT count(*) FROM station_rows WHERE hash IS NULL"), "0");
  EXPECT_EQ(AdminValue(admin_, "SELECT count(*) FROM station_rows"), "17");
  EXPECT_EQ(AdminValue(admin_, "SELECT count(*) FROM record_rows r JOIN station_rows s ON s.station = r.station AND "
                               "s.seq = r.seq AND s.hash = r.hash"),
            "9");
  std::vector<StationRowHash> rows;
  const SeriesStatus read = store_->RowHashes("bench-1", token_, 0, 1000, rows);
  ASSERT_TRUE(read) << read.status.error;
  ASSERT_EQ(rows.size(), 17U);
  EXPECT_EQ(rows.front().seq, 1);
  EXPECT_EQ(rows.front().table, "jobs");
  ASSERT_TRUE(rows.front().hash.has_value());
  EXPECT_EQ(rows.front().hash->size(), 64U);

  const ChainReport report = Verify();
  EXPECT_TRUE(report.Agrees()) << ChainFaultName(report.first->fault) << ' ' << report.first->table << ' '
                               << report.first->rowId;
  ASSERT_TRUE(report.server.has_value());
  EXPECT_EQ(report.server->station, "bench-1");
  EXPECT_EQ(report.server->compared, 17);
  EXPECT_EQ(report.server->queued, 0);
  EXPECT_EQ(report.server->unhashed, 0);
}

TEST_F(ChainServerTest, RowsStillInTheOutboxArePassedOver) {
  Chip(1);
  Drain();
  Chip(2);
  Chip(3, Outcome::Fail);
  const ChainReport report = Verify();
  EXPECT_TRUE(report.Agrees());
  ASSERT_TRUE(report.server.has_value());
  EXPECT_EQ(report.server->compared, 5);
  EXPECT_EQ(report.server->queued, 8);
  // Sent now, they are compared too.
  Drain();
  const ChainReport after = Verify();
  EXPECT_TRUE(after.Agrees());
  EXPECT_EQ(after.server->compared, 13);
  EXPECT_EQ(after.server->queued, 0);
}

TEST_F(ChainServerTest, AStationReadsOnlyTheRowsOfTheRecordThatClaimedItsName) {
  Chip(1);
  Drain();
  std::vector<StationRowHash> rows;
  const SeriesStatus other = store_->RowHashes("bench-1", "ffffffffffffffffffffffffffffffff", 0, 1000, rows);
  EXPECT_FALSE(other);
  EXPECT_EQ(other.status.error,
            "the station \"bench-1\" is claimed by another record on the serial server: its rows are not shown");
  EXPECT_TRUE(rows.empty());
  // A name no record claimed holds no rows.
  ASSERT_TRUE(store_->RowHashes("bench-9", token_, 0, 1000, rows));
  EXPECT_TRUE(rows.empty());
}

struct ServerChange {
  const char* name;
  // The administrator's statement: {0} is the server's number of the last row sent for actions
  // row 2 (the failed chip's result).
  const char* sql;
  ChainFinding first;
};

class ServerChangeTest : public ChainServerTest, public ::testing::WithParamInterface<ServerChange> {};

// The server's administrator changes the shared record behind the station's back: the station's
// comparison finds it and names the row.
TEST_P(ServerChangeTest, TheStationsComparisonNamesTheRow) {
  Chip(1);
  Chip(2, Outcome::Fail);
  Chip(3);
  Drain();
  ASSERT_TRUE(Verify().Agrees());
  const std::string seq = LastSeqOf("actions", 2);
  ASSERT_FALSE(seq.empty());
  AdminValue(admin_, fmt::format(fmt::runtime(GetParam().sql), seq));
  const ChainReport report = Verify();
  EXPECT_FALSE(report.Agrees());
  ASSERT_TRUE(report.first.has_value());
  EXPECT_EQ(*report.first, GetParam().first)
      << ChainFaultName(report.first->fault) << '/' << ServerDifferenceName(report.first->server) << ' '
      << report.first->table << ' ' << report.first->rowId;
  // The record itself is whole: only the comparison finds it.
  RecordChain* chain = opened_.ledger->Chain();
  ChainReport local;
  SeriesStatus none;
  ASSERT_TRUE(chain->VerifyChain(nullptr, "bench-1", local, none));
  EXPECT_TRUE(local.Agrees());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ServerChangeTest,
    ::testing::Values(
        ServerChange{"AResultMadePass",
                     "UPDATE station_rows SET row = jsonb_set(row, '{{result}}', '\"pass\"') WHERE station = 'bench-1' "
                     "AND seq = {0}",
                     {ChainFault::DiffersFromServer, ServerDifference::ChangedOnServer, "actions", 2}},
        ServerChange{"AMessageRewritten",
                     "UPDATE station_rows SET row = jsonb_set(row, '{{message}}', '\"Auto Program OK\"') "
                     "WHERE station = 'bench-1' AND seq = {0}",
                     {ChainFault::DiffersFromServer, ServerDifference::ChangedOnServer, "actions", 2}},
        ServerChange{"AColumnTakenOut",
                     "UPDATE station_rows SET row = row - 'duration_ms' WHERE station = 'bench-1' AND seq = {0}",
                     {ChainFault::DiffersFromServer, ServerDifference::ChangedOnServer, "actions", 2}},
        ServerChange{"AHashReplaced",
                     "UPDATE station_rows SET hash = repeat('0', 64) WHERE station = 'bench-1' AND seq = {0}",
                     {ChainFault::DiffersFromServer, ServerDifference::OtherHash, "actions", 2}},
        ServerChange{"ARowDeleted", "DELETE FROM station_rows WHERE station = 'bench-1' AND seq = {0}",
                     {ChainFault::DiffersFromServer, ServerDifference::NotOnServer, "actions", 2}},
        ServerChange{"ARowAdded",
                     "INSERT INTO station_rows(station, seq, table_name, local_id, row, hash) VALUES ('bench-1', "
                     "{0} + 1000, 'actions', 77, '{{\"id\":77}}', repeat('a', 64))",
                     {ChainFault::DiffersFromServer, ServerDifference::NotInRecord, "actions", 77}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx3::ledger
