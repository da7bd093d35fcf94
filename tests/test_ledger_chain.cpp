// The chain of row hashes in a station's record: the exact bytes hashed for a row, every row
// version the program writes linked to the one before, and the check that names the first row an
// outsider changed, deleted, moved or added with the sqlite3 library. A record of an earlier
// version has no hashes: the chain starts after its rows. The recipe the README gives auditors
// (tools/verify_record_chain.py) recomputes the same hashes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ledger/record_chain.h"
#include "ledger/sqlite_chain.h"
#include "ledger/sqlite_ledger.h"
#include "platform/clock.h"
#include "support/ledger_job.h"
#include "support/record_query.h"
#include "support/temp_dir.h"

namespace vx3::ledger {
namespace {

namespace fs = std::filesystem;

rolling::RollingWords Value(std::uint16_t low) {
  rolling::RollingWords words{};
  words[0] = low;
  return words;
}

using testing::RunAsOutsider;

std::string One(const fs::path& db, const std::string& sql) {
  const std::vector<std::string> rows = testing::RecordRows(db, sql);
  return rows.empty() ? std::string() : rows.front();
}

std::string Describe(const ChainReport& report) {
  if (!report.first) return "agrees";
  return fmt::format("{} {} {} ({} in all)", ChainFaultName(report.first->fault), report.first->table,
                     report.first->rowId, report.differences);
}

// --- the hashed content ---

TEST(ChainHashTest, Sha256GivesTheStandardsTestVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ChainHashTest, TheHashedBytesAreLengthPrefixedInTheTablesColumnOrder) {
  const ChainedTable* actions = FindChainedTable("actions");
  ASSERT_NE(actions, nullptr);
  const std::vector<ChainValue> values = {"7", "1", "2026-12-05T12:00:00.000+00:00", "2026-12-05T12:00:00.000Z",
                                          "2026-12-05", "Auto Program", "1", "pass", "0",
                                          "\xE7\x83\xA7\xE5\xBD\x95 OK\r\n", "00001000", std::nullopt};
  const std::string message = ChainMessage(kChainStartHash, "actions", ColumnsOf(*actions), values);
  EXPECT_EQ(message,
            "64:0000000000000000000000000000000000000000000000000000000000000000"
            "7:actions2:id1:76:job_id1:110:time_local29:2026-12-05T12:00:00.000+00:00"
            "8:time_utc24:2026-12-05T12:00:00.000Z3:day10:2026-12-056:action12:Auto Program4:chip1:1"
            "6:result4:pass4:open1:07:message11:\xE7\x83\xA7\xE5\xBD\x95 OK\r\n13:rolling_value8:00001000"
            "11:duration_ms-");
  // Worked out apart with Python's hashlib over the same bytes.
  EXPECT_EQ(Sha256Hex(message), "038d040939d91b8768d1e96b1a10b5d31b9a64c052562ff4031c6938264ac481");
  // An empty text and NULL are not the same content.
  std::vector<ChainValue> empty = values;
  empty.back() = "";
  EXPECT_NE(ChainMessage(kChainStartHash, "actions", ColumnsOf(*actions), empty), message);
}

// --- a record and its chain ---

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    opened_ = OpenSqliteLedger(folder_.path(), clock_,
                               LedgerOptions{.station = "BENCH-1", .busyTimeoutMs = 2000, .vfsName = {},
                                             .machineId = "0123456789abcdef0123456789abcdef", .owner = {},
                                             .ownerHeld = {}});
    ASSERT_TRUE(opened_.ledger) << opened_.status.error;
  }

  fs::path File() const { return folder_.path() / kLedgerFolder / kLedgerFileName; }

  void Chip(std::uint16_t value, Outcome outcome) {
    const IssuedSerial issued = opened_.ledger->IssueSerial(job_, ActionKind::AutoProgram, Value(value));
    ASSERT_TRUE(issued.status) << issued.status.error;
    ASSERT_TRUE(opened_.ledger->FinishAction(issued.action, outcome, "Auto Program", 1500));
  }

  // A job, three chips (actions and serials 1 to 3, each written when issued and again with its
  // result), a counter reset and a block of a series: 9 rows, 15 links.
  void Shift() {
    ASSERT_TRUE(opened_.ledger->StartJob(testing::RollingJob(folder_.path()), job_));
    Chip(0x1000, Outcome::Pass);
    Chip(0x1001, Outcome::Fail);
    Chip(0x1002, Outcome::Pass);
    ASSERT_TRUE(opened_.ledger->ResetCounters(job_));
    HeldBlock held;
    ASSERT_TRUE(opened_.ledger->Blocks()->AddBlock("remote-433", {7, 0x2000, 100}, held));
  }

  ChainReport Verify() {
    RecordChain* chain = opened_.ledger->Chain();
    EXPECT_NE(chain, nullptr);
    ChainReport report;
    SeriesStatus serverStatus;
    const LedgerStatus verified = chain->VerifyChain(nullptr, "BENCH-1", report, serverStatus);
    EXPECT_TRUE(verified) << verified.error;
    EXPECT_FALSE(report.server.has_value());
    return report;
  }

  testing::TempDir folder_;
  platform::SystemClock clock_;
  OpenedLedger opened_;
  JobId job_ = 0;
};

TEST_F(ChainTest, EveryRowVersionIsALinkAndEveryRowCarriesItsNewestHash) {
  Shift();
  const ChainReport report = Verify();
  EXPECT_EQ(Describe(report), "agrees");
  EXPECT_EQ(report.rows, 9);
  EXPECT_EQ(report.links, 15);
  EXPECT_EQ(report.unchained, 0);
  // The links in the order written; each row's hash is its newest link's.
  EXPECT_EQ(testing::RecordRows(File(), "SELECT table_name || ' ' || row_id FROM chain ORDER BY seq"),
            (std::vector<std::string>{"jobs 1", "actions 1", "serials 1", "actions 1", "serials 1", "actions 2",
                                      "serials 2", "actions 2", "serials 2", "actions 3", "serials 3", "actions 3",
                                      "serials 3", "counter_resets 1", "blocks 1"}));
  EXPECT_EQ(One(File(), "SELECT count(*) FROM actions a WHERE a.hash = (SELECT hash FROM chain c WHERE c.table_name ="
                        " 'actions' AND c.row_id = a.id ORDER BY seq DESC LIMIT 1)"),
            "3");
  // The first link follows 64 zeros: recomputed here from the job row as the README says.
  const std::string job = One(File(), "SELECT hash FROM jobs");
  std::vector<ChainValue> values;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File().string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, fmt::format("SELECT {} FROM jobs", kChainedTables[0].columns).c_str(), -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      values.push_back(text == nullptr ? ChainValue() : ChainValue(text));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  EXPECT_EQ(Sha256Hex(ChainMessage(kChainStartHash, "jobs", ColumnsOf(kChainedTables[0]), values)), job);
  // Opened again, it still agrees; and the next row follows the last link.
  opened_.ledger.reset();
  Open();
  EXPECT_EQ(Describe(Verify()), "agrees");
  Chip(0x1003, Outcome::Pass);
  EXPECT_EQ(Verify().links, 19);
}

struct Tampering {
  const char* name;
  const char* sql;  // run by an outsider on the record of Shift()
  ChainFinding first;
};

class TamperingTest : public ChainTest, public ::testing::WithParamInterface<Tampering> {};

TEST_P(TamperingTest, TheCheckNamesTheFirstRowThatDiffers) {
  Shift();
  ASSERT_EQ(Describe(Verify()), "agrees");
  ASSERT_EQ(RunAsOutsider(File(), GetParam().sql), "");
  const ChainReport report = Verify();
  EXPECT_FALSE(report.Agrees());
  ASSERT_TRUE(report.first.has_value());
  EXPECT_EQ(*report.first, GetParam().first) << Describe(report);
  EXPECT_GE(report.differences, 1);
  // The record still opens and works: the check only tells.
  opened_.ledger.reset();
  Open();
  EXPECT_EQ(*Verify().first, GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Outsiders, TamperingTest,
    ::testing::Values(
        Tampering{"AMessageEdited", "UPDATE actions SET message = 'Auto Program OK' WHERE id = 2",
                  {ChainFault::ContentChanged, ServerDifference::None, "actions", 2}},
        Tampering{"AFailMadePassWithAHashOfItsOwn",
                  "UPDATE actions SET result = 'pass', hash = lower(hex(randomblob(32))) WHERE id = 2",
                  {ChainFault::ContentChanged, ServerDifference::None, "actions", 2}},
        Tampering{"TheJobsImageChanged", "UPDATE jobs SET image_path = '/elsewhere/PART.VX3'",
                  {ChainFault::ContentChanged, ServerDifference::None, "jobs", 1}},
        Tampering{"ARowsHashCleared", "UPDATE serials SET hash = NULL WHERE id = 2",
                  {ChainFault::ContentChanged, ServerDifference::None, "serials", 2}},
        Tampering{"ASerialDeleted", "DELETE FROM serials WHERE id = 2",
                  {ChainFault::RowMissing, ServerDifference::None, "serials", 2}},
        Tampering{"AnActionDeleted", "DELETE FROM actions WHERE id = 3",
                  {ChainFault::RowMissing, ServerDifference::None, "actions", 3}},
        Tampering{"ARowAndItsLinksDeleted",
                  "DELETE FROM actions WHERE id = 2; DELETE FROM chain WHERE table_name = 'actions' AND row_id = 2",
                  {ChainFault::RowMissing, ServerDifference::None, "chain", 6}},
        Tampering{"TwoActionsSwapped",
                  "UPDATE actions SET id = -id WHERE id IN (1, 2);"
                  "UPDATE actions SET id = CASE id WHEN -1 THEN 2 ELSE 1 END WHERE id < 0",
                  {ChainFault::OrderChanged, ServerDifference::None, "actions", 1}},
        Tampering{"TwoResultsSwapped",
                  "UPDATE actions SET result = CASE id WHEN 1 THEN 'fail' ELSE 'pass' END WHERE id IN (1, 2)",
                  {ChainFault::ContentChanged, ServerDifference::None, "actions", 1}},
        Tampering{"TheLastTwoLinksSwapped",
                  "UPDATE chain SET seq = 0 WHERE seq = 14; UPDATE chain SET seq = 14 WHERE seq = 15;"
                  "UPDATE chain SET seq = 15 WHERE seq = 0",
                  {ChainFault::OrderChanged, ServerDifference::None, "blocks", 1}},
        Tampering{"AnActionAddedOutside",
                  "INSERT INTO actions(job_id, time_local, time_utc, day, action, chip, result, open, message)"
                  " VALUES(1, '2026-12-05T12:00:00.000+00:00', '2026-12-05T12:00:00.000Z', '2026-12-05',"
                  " 'Auto Program', 1, 'pass', 0, 'Auto Program OK')",
                  {ChainFault::NotInChain, ServerDifference::None, "actions", 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChainTest, RowsQueuedForTheServerCarryTheirLinksHash) {
  ASSERT_TRUE(opened_.ledger->StartJob(testing::RollingJob(folder_.path()), job_));
  Chip(0x1000, Outcome::Pass);
  // Joining a series queues the rows so far with their hashes, and their newest links note where.
  ASSERT_TRUE(opened_.ledger->Outbox()->StartQueueing());
  Chip(0x1001, Outcome::Fail);
  std::vector<OutboxRow> rows;
  ASSERT_TRUE(opened_.ledger->Outbox()->ReadQueued(100, rows));
  ASSERT_EQ(rows.size(), 3U + 4U);
  for (const OutboxRow& row : rows) {
    EXPECT_EQ(row.hash, One(File(), fmt::format("SELECT hash FROM chain WHERE outbox_seq = {}", row.seq)))
        << row.table << ' ' << row.rowId;
    EXPECT_EQ(row.hash.size(), 64U);
  }
  // The rows of the second chip, as the chain wrote them: the last two are the rows as they are now.
  EXPECT_EQ(rows[5].hash, One(File(), "SELECT hash FROM actions WHERE id = 2"));
  EXPECT_EQ(rows[6].hash, One(File(), "SELECT hash FROM serials WHERE id = 2"));
  // The first versions of the first chip's rows went before the station joined: never sent.
  EXPECT_EQ(One(File(), "SELECT count(*) FROM chain WHERE outbox_seq IS NULL"), "2");
}

TEST_F(ChainTest, AnAdoptedCopyExpectsNoneOfTheOriginalsRowsOnTheServer) {
  ASSERT_TRUE(opened_.ledger->StartJob(testing::RollingJob(folder_.path()), job_));
  ASSERT_TRUE(opened_.ledger->Outbox()->StartQueueing());
  Chip(0x1000, Outcome::Pass);
  opened_.ledger.reset();
  opened_ = OpenSqliteLedger(folder_.path(), clock_,
                             LedgerOptions{.station = "BENCH-1", .busyTimeoutMs = 2000, .vfsName = {},
                                           .machineId = "another-machine", .owner = {}, .ownerHeld = {}});
  ASSERT_TRUE(opened_.ledger) << opened_.status.error;
  ASSERT_FALSE(opened_.copiedFrom.empty());
  ASSERT_TRUE(opened_.ledger->Adopt("BENCH-2"));
  EXPECT_EQ(One(File(), "SELECT count(*) FROM chain WHERE outbox_seq IS NOT NULL"), "0");
  EXPECT_EQ(Describe(Verify()), "agrees");
}

// The README's recipe for auditors recomputes the program's hashes.
TEST_F(ChainTest, TheAuditorsRecipeRecomputesTheSameHashes) {
  if (std::system("python3 -c 'import sqlite3, hashlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  Shift();
  const fs::path out = folder_.path() / "recipe.txt";
  const std::string command = fmt::format("python3 '{}/tools/verify_record_chain.py' '{}' > '{}'", VX3WT_SOURCE_DIR,
                                          File().string(), out.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::ReadFileBytes(out);
  EXPECT_EQ(testing::ReadFileBytes(out), "9 rows on the chain, 0 do not fit\n");
  ASSERT_EQ(RunAsOutsider(File(), "UPDATE serials SET state = 'passed' WHERE id = 2"), "");
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::ReadFileBytes(out), "serials 2: does not fit the chain\n9 rows on the chain, 1 do not fit\n");
}

// --- records of an earlier version ---

// A record of layout 5 made by the layout steps of the program's history, with a job, a passed
// chip, and a chip whose command was under way when that program stopped.
class EarlierRecordTest : public ChainTest {
 protected:
  void SetUp() override {
    fs::create_directories(File().parent_path());
    std::string sql;
    for (int step = 0; step < 5; ++step) sql += RecordLayoutStep(step);
    sql += fmt::format("PRAGMA application_id={}; PRAGMA user_version=5;", kLedgerApplicationId);
    sql += R"sql(
INSERT INTO jobs(id, time_local, time_utc, station, device, image_path, checksum, secured_checksum, security,
  iap_version, driver_version, rolling_ini, rolling_address, rolling_length, rolling_low_first, rolling_byte_words,
  rolling_step, rolling_first, rolling_note) VALUES(1, '2026-12-05T09:00:00.000+00:00', '2026-12-05T09:00:00.000Z',
  'BENCH-1', 'VX3P1040', '/images/PART.VX3', '1A2B', '00FF', 0, '0100', '0102', '/images/PART.INI', 33, 2, 1, 0,
  '00000001', '00001000', '');
INSERT INTO actions(id, job_id, time_local, time_utc, day, action, chip, result, open, message, rolling_value,
  duration_ms) VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05',
  'Auto Program', 1, 'pass', 0, 'Auto Program OK', '00001000', 1500);
INSERT INTO serials(id, ini, value, value_key, state, action_id, once) VALUES(1, '/images/PART.INI', '00001000',
  '0000000000000000000000000000000000000000000000000000000000001000', 'passed', 1, 1);
INSERT INTO actions(id, job_id, time_local, time_utc, day, action, chip, result, open, message, rolling_value)
  VALUES(2, 1, '2026-12-05T09:00:02.000+00:00', '2026-12-05T09:00:02.000Z', '2026-12-05', 'Auto Program', 1,
  'unknown', 1, '', '00001001');
INSERT INTO serials(id, ini, value, value_key, state, action_id, once) VALUES(2, '/images/PART.INI', '00001001',
  '0000000000000000000000000000000000000000000000000000000000001001', 'issued', 2, 1);
)sql";
    ASSERT_EQ(RunAsOutsider(File(), sql), "");
    Open();
  }
};

TEST_F(EarlierRecordTest, ItsRowsHaveNoHashAndTheChainStartsAfterThem) {
  EXPECT_EQ(One(File(), "PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
  // At the open, the chip left under way became unknown: its two rows were written again, by
  // this version, and joined the chain; the job and the passed chip have no hash.
  ChainReport report = Verify();
  EXPECT_EQ(Describe(report), "agrees");
  EXPECT_EQ(report.unchained, 3);
  EXPECT_EQ(report.rows, 2);
  EXPECT_EQ(One(File(), "SELECT count(*) FROM jobs WHERE hash IS NULL"), "1");
  // Rows written from now on are on the chain.
  job_ = 1;
  Chip(0x1002, Outcome::Pass);
  report = Verify();
  EXPECT_EQ(Describe(report), "agrees");
  EXPECT_EQ(report.unchained, 3);
  EXPECT_EQ(report.rows, 4);
  // A row the earlier version wrote can be changed unseen (it never had a hash), but a row
  // added now without the program is found.
  ASSERT_EQ(RunAsOutsider(File(), "UPDATE actions SET message = 'edited' WHERE id = 1;"
                             "INSERT INTO serials(ini, value, value_key, state, action_id, once) VALUES('x', '1', '1',"
                             " 'passed', 1, 1)"),
            "");
  report = Verify();
  EXPECT_EQ(Describe(report), "not_in_chain serials 4 (1 in all)");
}

}  // namespace
}  // namespace vx3::ledger
