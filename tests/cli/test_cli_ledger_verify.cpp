// ledger verify through the built executable: a whole record says so with exit code 0; a record an
// outsider changed with the sqlite3 library names the first row that differs, in text, in Chinese
// and in JSON, with exit code 21; a record of an earlier version says where its chain starts; a
// serial server that cannot be reached is said, with exit code 20 unless the record itself differs.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "ledger/sqlite_ledger.h"
#include "support/record_query.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

std::string Summary(ExitCode code) {
  return "{\"event\":\"summary\",\"command\":\"ledger verify\",\"exit_code\":" + std::to_string(ToInt(code)) +
         ",\"result\":\"" + std::string(ExitCodeName(code)) + "\"}";
}

using testing::RunAsOutsider;

// One folder for every case: a load and three chips, 9 rows (the job, the load's two actions,
// and an action and a serial for each chip) in 15 row versions; each case changes the record and
// puts the whole one back after. The chips' actions are rows 3 to 5.
class CliLedgerVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new CliFolder();
    folder_->SimSettings();
    const CliRunResult loaded = folder_->Run("load --json samples/VX3P1020.VX3");
    ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
    const CliRunResult chips = folder_->Run("auto-program --count 3 --no-wait --json");
    ASSERT_EQ(chips.exitCode, 0) << chips.out << chips.err;
    fs::copy_file(Record(), Whole(), fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void TearDown() override { fs::copy_file(Whole(), Record(), fs::copy_options::overwrite_existing); }

  static fs::path Record() { return folder_->programDir() / "Writer_Log" / "production.db"; }
  static fs::path Whole() { return folder_->programDir() / "whole.db"; }
  static CliFolder* folder_;
};

CliFolder* CliLedgerVerifyTest::folder_ = nullptr;

TEST_F(CliLedgerVerifyTest, AWholeRecordSaysSoAndEndsWithSuccess) {
  const CliRunResult text = folder_->Run("ledger verify");
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_EQ(text.out, "The production record's chain of row hashes is whole: 9 rows checked, none changed.\n");
  EXPECT_EQ(text.err, "");

  const CliRunResult json = folder_->Run("ledger verify --json");
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  ASSERT_EQ(json.Events("ledger_verify"),
            std::vector<std::string>{
                R"({"event":"ledger_verify","agrees":true,"rows":9,"links":15,"unchained":0,"differences":0,)"
                R"("first":null,"server":null,"text":"The production record's chain of row hashes is whole: 9 rows )"
                R"(checked, none changed.","notes":[]})"});
  EXPECT_EQ(json.Lines().back(), Summary(ExitCode::Success));
}

struct Change {
  const char* name;
  std::string sql;      // the outsider's change
  std::string english;  // the line that names the row
  std::string fault;    // the JSON's first.fault
};

class CliLedgerVerifyChangeTest : public CliLedgerVerifyTest, public ::testing::WithParamInterface<Change> {};

TEST_P(CliLedgerVerifyChangeTest, NamesTheFirstRowThatDiffersAndEndsWithTheTamperedCode) {
  ASSERT_EQ(RunAsOutsider(Record(), GetParam().sql), "");
  const CliRunResult text = folder_->Run("ledger verify");
  EXPECT_EQ(text.exitCode, ToInt(ExitCode::RecordTampered)) << text.out << text.err;
  EXPECT_EQ(text.out, GetParam().english + "\n");
  const CliRunResult json = folder_->Run("ledger verify --json");
  EXPECT_EQ(json.exitCode, ToInt(ExitCode::RecordTampered));
  const std::vector<std::string> events = json.Events("ledger_verify");
  ASSERT_EQ(events.size(), 1U) << json.out;
  const nlohmann::json event = nlohmann::json::parse(events[0]);
  EXPECT_EQ(event["agrees"], false);
  EXPECT_EQ(event["first"]["fault"], GetParam().fault);
  EXPECT_EQ(event["first"]["server"], nullptr);
  EXPECT_EQ(event["text"], GetParam().english);
  EXPECT_EQ(json.Lines().back(), Summary(ExitCode::RecordTampered));
}

INSTANTIATE_TEST_SUITE_P(
    Outsiders, CliLedgerVerifyChangeTest,
    ::testing::Values(
        // The second chip made a failure.
        Change{"AResultEdited", "UPDATE actions SET result = 'fail' WHERE id = 4",
               "The production record differs at actions row 4: its content was changed (rows that differ: 1).",
               "content_changed"},
        Change{"ASerialDeleted", "DELETE FROM serials WHERE id = 2",
               "The production record differs at serials row 2: the row is missing (rows that differ: 1).",
               "row_missing"},
        Change{"TwoChipsSwapped",
               "UPDATE actions SET id = -id WHERE id IN (3, 4);"
               "UPDATE actions SET id = CASE id WHEN -3 THEN 4 ELSE 3 END WHERE id < 0",
               "The production record differs at actions row 3: its order was changed (rows that differ: 2).",
               "order_changed"},
        Change{"AChipAddedOutside",
               "INSERT INTO actions(job_id, time_local, time_utc, day, action, chip, result, open, message)"
               " SELECT job_id, time_local, time_utc, day, action, chip, 'pass', 0, message FROM actions WHERE id = 3",
               "The production record differs at actions row 6: it was written outside the program (rows that "
               "differ: 1).",
               "not_in_chain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliLedgerVerifyTest, TheLineIsInChineseWithLangZh) {
  ASSERT_EQ(RunAsOutsider(Record(), "DELETE FROM serials WHERE id = 2"), "");
  const CliRunResult text = folder_->Run("ledger verify --lang zh");
  EXPECT_EQ(text.exitCode, ToInt(ExitCode::RecordTampered));
  EXPECT_EQ(text.out, "生产记录在 serials 表第 2 行不一致：该行缺失（不一致的行数：1）。\n");
}

// A series whose server cannot be reached: the record alone is checked, and the command says it
// was not compared (exit code 20), unless the record differs already (21).
TEST_F(CliLedgerVerifyTest, AServerThatCannotBeReachedIsSaid) {
  testing::WriteFileBytes(folder_->programDir() / "away.SERIES.INI",
                          "[Series]\nName=remote-433\nServer=host=/nonexistent-folder dbname=serials\n");
  const CliRunResult away = folder_->Run("ledger verify --series away.SERIES.INI");
  EXPECT_EQ(away.exitCode, ToInt(ExitCode::ServerFailed)) << away.out << away.err;
  EXPECT_EQ(away.out, "The production record's chain of row hashes is whole: 9 rows checked, none changed.\n");
  EXPECT_EQ(away.err.rfind("The record was not compared with the serial server: the serial server cannot be reached", 0),
            0U)
      << away.err;
  ASSERT_EQ(RunAsOutsider(Record(), "DELETE FROM serials WHERE id = 2"), "");
  const CliRunResult both = folder_->Run("ledger verify --series away.SERIES.INI --json");
  EXPECT_EQ(both.exitCode, ToInt(ExitCode::RecordTampered)) << both.out;
  EXPECT_EQ(both.Events("error").size(), 1U) << both.out;
  EXPECT_EQ(both.Lines().back(), Summary(ExitCode::RecordTampered));
}

// A record the program of layout 5 made: its rows have no hash; the chain starts after them.
TEST(CliLedgerVerifyEarlierTest, ARecordOfAnEarlierVersionSaysWhereTheChainStarts) {
  CliFolder folder;
  const fs::path db = folder.programDir() / "Writer_Log" / "production.db";
  fs::create_directories(db.parent_path());
  // The earlier program's record, as its own layout steps made it (the chain's step is the sixth).
  std::string sql;
  for (int step = 0; step < 5; ++step) sql += ledger::RecordLayoutStep(step);
  sql += "PRAGMA application_id=" + std::to_string(ledger::kLedgerApplicationId) + "; PRAGMA user_version=5;";
  sql += "INSERT INTO jobs(id, time_local, time_utc, station, device, image_path, checksum, secured_checksum, security,"
         " iap_version, driver_version) VALUES(1, '2026-12-05T09:00:00.000+00:00', '2026-12-05T09:00:00.000Z',"
         " 'BENCH-1', 'VX3P1020', '/images/VX3P1020.VX3', '1A2B', '00FF', 0, '0100', '0102');"
         "INSERT INTO actions(id, job_id, time_local, time_utc, day, action, chip, result, open, message)"
         " VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05', 'Blank Check', 1,"
         " 'pass', 0, 'Blank check OK');";
  ASSERT_EQ(RunAsOutsider(db, sql), "");
  const CliRunResult text = folder.Run("ledger verify");
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_EQ(text.out,
            "The production record's chain of row hashes is whole: 0 rows checked, none changed.\n"
            "2 rows were written by an earlier version of the program and have no hash: the chain starts after them.\n");
  const CliRunResult json = folder.Run("ledger verify --json");
  const std::vector<std::string> events = json.Events("ledger_verify");
  ASSERT_EQ(events.size(), 1U) << json.out;
  const nlohmann::json event = nlohmann::json::parse(events[0]);
  EXPECT_EQ(event["unchained"], 2);
  EXPECT_EQ(event["notes"], nlohmann::json::array({"2 rows were written by an earlier version of the program and have "
                                                   "no hash: the chain starts after them."}));
}

}  // namespace
}  // namespace vx3::cli
