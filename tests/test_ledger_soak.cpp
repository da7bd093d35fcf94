// Killed at any moment of a run of Auto Programs against a slow simulated Writer, started again
// and killed again: the Writer's chips file never shows one value on two passed chips, every
// chip the record calls passed is one the Writer passed with that value, and every chip of the
// chips file is on record. Once with a Writer that keeps its state across the kills, once with
// one that forgets it each time, once with one that programs chips on its own between runs and
// is swapped for one holding an earlier state of the job.
//
// VX3WT_SOAK_KILLS sets the kills per variant (a few by default, so that the suite stays quick;
// scripts/soak_ledger.sh runs 200 of each).
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf8_path.h"
#include "support/child_process.h"
#include "support/chips_file.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace vx3 {
namespace {

namespace fs = std::filesystem;

const fs::path kShippedProgramDir = VX3WT_PROGRAM_DIR;
constexpr int kDefaultKills = 12;
// Long enough for a load and a few chips of the slow Writer below (about 40 ms and 100 ms).
constexpr int kLongestRunBeforeKillMs = 600;
constexpr std::string_view kSlowWriter = "[Timing]\nBlankCheckMsPerKB=2\nProgramMsPerKB=10\nVerifyMsPerKB=4\n";

int KillsPerVariant() {
  const char* text = std::getenv("VX3WT_SOAK_KILLS");
  const int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : kDefaultKills;
}

// `simDir` empty: the Writer of the folder the environment names.
testing::ChildProcess StartStation(const fs::path& programDir, const std::string& chips, const fs::path& simDir = {}) {
  testing::ChildProcess::Environment environment;
  if (!simDir.empty()) environment.emplace_back("VX3WT_SIM_DIR", platform::PathToUtf8(simDir));
  return testing::ChildProcess::Start(
      VX3WT_LEDGER_STATION,
      {platform::PathToUtf8(programDir), platform::PathToUtf8(programDir / "samples" / "VX3P1020.VX3"), chips},
      environment);
}

using testing::ChipsFile;
using testing::PassedValues;

std::vector<std::string> PassedInRecord(const fs::path& db) {
  sqlite3* handle = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(platform::PathToUtf8(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "SELECT value FROM serials WHERE state = 'passed'", -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return values;
}

struct SoakVariant {
  const char* name;
  bool writerForgets;  // the Writer's state file is deleted after each kill
  // Between kills the Writer now and then programs chips on its own, or is swapped for one
  // holding an earlier state of the same job (a state file saved before and put back).
  bool offLineAndSwapped;
};

// Every value on the Writer's chips file is on record in a state that agrees with the chip's:
// a passed chip's value passed, unknown or used on its own; a failed chip's failed or unknown.
std::vector<std::string> ChipsNotOnRecord(const fs::path& db, const std::vector<testing::ChipLine>& chips) {
  sqlite3* handle = nullptr;
  std::vector<std::string> missing;
  if (sqlite3_open_v2(platform::PathToUtf8(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {"no record"};
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(handle,
                     "SELECT 1 FROM serials WHERE (value = ?1 AND state IN (?2, ?3))"
                     " OR (?2 = 'passed' AND state = 'standalone' AND value <= ?1 AND last_value >= ?1) LIMIT 1",
                     -1, &statement, nullptr);
  for (const testing::ChipLine& chip : chips) {
    const bool passed = chip.result == "PASS";
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, chip.value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, passed ? "passed" : "failed", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 3, "unknown", -1, SQLITE_STATIC);
    if (sqlite3_step(statement) != SQLITE_ROW) missing.push_back(chip.value + " " + chip.result);
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return missing;
}

// Runs a station to its end: it loads and programs `chips` chips.
void RunStationToItsEnd(const fs::path& programDir, const std::string& chips) {
  testing::ChildProcess station = StartStation(programDir, chips);
  ASSERT_TRUE(station.started());
  const testing::ChildProcess::Ending ending = station.Wait();
  ASSERT_FALSE(ending.killed);
  ASSERT_EQ(ending.exitCode, 0);
}

void CopyProgramFolder(const fs::path& programDir) {
  fs::create_directories(programDir);
  for (const char* folder : {"language", "USE_DRV", "USE_INC2", "Symbol", "CPY", "USE_IAP", "DLL", "samples"}) {
    fs::copy(kShippedProgramDir / folder, programDir / folder, fs::copy_options::recursive);
  }
}

class LedgerSoakTest : public ::testing::TestWithParam<SoakVariant> {};

TEST_P(LedgerSoakTest, KilledAtRandomMomentsNoPassedValueIsGivenTwice) {
  testing::TempDir dir;
  testing::TempDir simDir;
  const fs::path programDir = dir.path() / "Writer";
  CopyProgramFolder(programDir);
  testing::SetSimFolder(simDir.path());
  testing::WriteFileBytes(simDir.path() / "VX3USBOV3Wt.ini", kSlowWriter);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, kLongestRunBeforeKillMs);
  const int kills = KillsPerVariant();
  const fs::path state = simDir.path() / "VX3USBOV3Wt.state";
  const fs::path saved = dir.path() / "saved.state";
  std::uniform_int_distribution<int> offLine(0, 5);
  std::uniform_int_distribution<int> standaloneChips(1, 4);
  for (int kill = 0; kill < kills; ++kill) {
    if (GetParam().offLineAndSwapped) {
      switch (offLine(random)) {
        case 0:
          // Chips programmed on their own; a station then reads the Writer before anything else.
          testing::WriteFileBytes(simDir.path() / "VX3USBOV3Wt.ini",
                                  std::string(kSlowWriter) + "[Writer]\nStandaloneChips=" +
                                      std::to_string(standaloneChips(random)) + "\n");
          RunStationToItsEnd(programDir, "1");
          break;
        case 1:
          // Another Writer with the same job at an earlier value.
          if (!fs::exists(saved)) break;
          testing::WriteFileBytes(simDir.path() / "VX3USBOV3Wt.ini", kSlowWriter);
          testing::CopyFileOver(saved, state);
          RunStationToItsEnd(programDir, "1");
          break;
        case 2: testing::CopyFileOver(state, saved); break;
        default: break;
      }
    }
    testing::ChildProcess station = StartStation(programDir, "1000000");
    ASSERT_TRUE(station.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    station.Kill();
    const testing::ChildProcess::Ending ending = station.Wait();
    // A station that stopped by itself met something it could not go on with.
    ASSERT_TRUE(ending.killed) << "kill " << kill << ": the station ended with " << ending.exitCode;
    if (GetParam().writerForgets) fs::remove(simDir.path() / "VX3USBOV3Wt.state");
  }
  // Started once more, the station loads and programs chips as ever.
  testing::ChildProcess last = StartStation(programDir, "3");
  ASSERT_TRUE(last.started());
  const testing::ChildProcess::Ending ending = last.Wait();
  ASSERT_FALSE(ending.killed);
  EXPECT_EQ(ending.exitCode, 0);
  testing::SetSimFolder("");

  const std::map<std::string, int> passed = PassedValues(ChipsFile(simDir.path()));
  ASSERT_GE(passed.size(), 3U);
  for (const auto& [value, times] : passed) EXPECT_EQ(times, 1) << value << " went to " << times << " passed chips";
  // What the record confirmed, the Writer did; what the Writer did, the record holds.
  const fs::path db = programDir / "Writer_Log" / "production.db";
  for (const std::string& value : PassedInRecord(db)) {
    EXPECT_EQ(passed.count(value), 1U) << value << " is passed on record but on no passed chip";
  }
  if (!GetParam().writerForgets) {
    EXPECT_EQ(ChipsNotOnRecord(db, ChipsFile(simDir.path())), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, LedgerSoakTest,
                         ::testing::Values(SoakVariant{"WriterKeepsItsState", false, false},
                                           SoakVariant{"WriterForgetsItsState", true, false},
                                           SoakVariant{"WriterRunsOnItsOwnAndIsSwapped", false, true}),
                         [](const ::testing::TestParamInfo<SoakVariant>& info) { return std::string(info.param.name); });

// Two windows on one program folder, each with its own Writer, program chips of the same rolling
// INI at the same time: the record's own lock keeps each value to one of them.
TEST(LedgerStations, TwoStationsOnOneFolderNeverGiveTheSameValue) {
  testing::TempDir dir;
  const fs::path programDir = dir.path() / "Writer";
  CopyProgramFolder(programDir);
  const fs::path simDirs[] = {dir.path() / "writer-a", dir.path() / "writer-b"};
  // The record is made by a first start, as a bench's first window makes it.
  {
    testing::WriteFileBytes(simDirs[0] / "VX3USBOV3Wt.ini", kSlowWriter);
    testing::ChildProcess first = StartStation(programDir, "0", simDirs[0]);
    ASSERT_TRUE(first.started());
    const testing::ChildProcess::Ending ending = first.Wait();
    ASSERT_FALSE(ending.killed);
    ASSERT_EQ(ending.exitCode, 0);
  }
  testing::ChildProcess stations[2];
  for (int i = 0; i < 2; ++i) {
    testing::WriteFileBytes(simDirs[i] / "VX3USBOV3Wt.ini", kSlowWriter);
    stations[i] = StartStation(programDir, "12", simDirs[i]);
    ASSERT_TRUE(stations[i].started());
  }
  for (testing::ChildProcess& station : stations) {
    const testing::ChildProcess::Ending ending = station.Wait();
    ASSERT_FALSE(ending.killed);
    EXPECT_EQ(ending.exitCode, 0);
  }
  std::vector<testing::ChipLine> chips;
  for (const fs::path& simDir : simDirs) {
    const std::vector<testing::ChipLine> more = ChipsFile(simDir);
    chips.insert(chips.end(), more.begin(), more.end());
  }
  const std::map<std::string, int> passed = PassedValues(chips);
  EXPECT_EQ(passed.size(), 24U);
  for (const auto& [value, times] : passed) EXPECT_EQ(times, 1) << value << " went to " << times << " passed chips";
}

}  // namespace
}  // namespace vx3
