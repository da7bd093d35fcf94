// Fuzzes the production record opened from a damaged file: the input is Writer_Log/production.db
// of a program folder. The seeds in fuzz/seeds/damaged_record are small records made by this
// program's own record code (a new one, one with jobs and chips, one in a series with blocks and
// queued rows, one of the first layout; all but the new one in small pages); the target makes
// them again when started with VX3WT_FUZZ_MAKE_SEEDS=<folder>. The record must open the file,
// keep it aside as it was and start a new one, or refuse it with a reason and leave it there; an
// opened record must answer every operation (a load's job, a read-back, chips issued and
// finished, counters, the export, the series' blocks and queued rows) with its result or a
// reason, and open again after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "fuzz_support.h"
#include "ledger/outbox.h"
#include "ledger/production_ledger.h"
#include "ledger/sqlite_ledger.h"
#include "ledger/station_blocks.h"
#include "platform/clock.h"

using namespace vx3;
using namespace vx3::ledger;
namespace fs = std::filesystem;

namespace {

constexpr RollingShape kShape{2, true, false};
constexpr std::string_view kSeries = "REMOTE-433";

// A fixed calendar time: a damaged file's kept name is the same every time (the folder is new).
class FixedClock final : public platform::Clock {
 public:
  std::tm LocalNow() override {
    std::tm now{};
    now.tm_year = 2026 - 1900;
    now.tm_mon = 11;
    now.tm_mday = 5;
    now.tm_hour = 12;
    return now;
  }
  void SleepFor(std::chrono::milliseconds) override {}
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 5} + std::chrono::hours{12};
  }
};

rolling::RollingWords Value(std::uint32_t low) {
  rolling::RollingWords words{};
  words[0] = low & 0xFFFF;
  words[1] = low >> 16;
  return words;
}

LedgerOptions Options() {
  LedgerOptions options;
  options.station = "BENCH-F";
  options.machineId = "0123456789abcdef0123456789abcdef";
  options.busyTimeoutMs = 0;  // nothing else holds the file
  return options;
}

JobInfo Job(const fs::path& program) {
  JobInfo job;
  job.device = "VX3P1040";
  job.imagePath = program / "images" / "PART.VX3";
  job.checksum = 0x1A2B;
  job.securedChecksum = 0x00FF;
  job.iapVersion = 0x0100;
  job.driverVersion = 0x0102;
  job.rollingOn = true;
  job.iniPath = program / "images" / "PART.INI";
  job.rollingAddress = 0x21;
  job.shape = kShape;
  job.step = Value(1);
  job.firstValue = Value(0x1000);
  return job;
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file holds the same record as it did: the same bytes but for SQLite's own bookkeeping, which
// an upgrade that failed and was rolled back leaves behind: in the header the log mode, the
// change counter and the library version that wrote it last, and zeros that fill a cut last
// page up to its whole size.
bool SameRecord(std::string now, std::string before) {
  if (now.size() > before.size() && now.size() - before.size() < 65536 &&
      now.find_first_not_of('\0', before.size()) == std::string::npos) {
    now.resize(before.size());
  }
  if (now.size() != before.size()) return false;
  for (const auto& [from, to] : {std::pair{18, 20}, std::pair{24, 28}, std::pair{92, 100}}) {
    for (int at = from; at < to && static_cast<std::size_t>(at) < now.size(); ++at) now[at] = before[at] = 0;
  }
  return now == before;
}

// A status is a result or a reason.
void RequireAnswer(const LedgerStatus& status) {
  fuzz::Require(status.ok || !status.error.empty(), "a failed operation says why");
}

// The operations of a run on an opened record. Returns the issued action left open, if any.
void Operate(ProductionLedger& ledger, const fs::path& program, bool leaveOneOpen) {
  CounterSet counters;
  RequireAnswer(ledger.ReadCounters(1, counters));
  bool exists = false;
  RequireAnswer(ledger.HasJob(1, exists));
  const JobInfo info = Job(program);
  std::optional<SerialValue> highest;
  RequireAnswer(ledger.HighestIssued(info.iniPath, highest));
  WriterObservation seen;
  RequireAnswer(ledger.ObserveWriterValue(0, info.iniPath, kShape, Value(0x1003), seen));

  JobId job = 0;
  const LedgerStatus started = ledger.StartJob(info, job);
  RequireAnswer(started);
  if (!started) job = 1;  // the job of the seeds, if there is one
  RequireAnswer(ledger.NoteWriterValue(info.iniPath, kShape, Value(0x1004)));
  RequireAnswer(ledger.ObserveWriterValue(job, info.iniPath, kShape, Value(0x1006), seen));
  for (const Outcome outcome : {Outcome::Pass, Outcome::Fail, Outcome::Unknown}) {
    const IssuedSerial issued = ledger.IssueSerial(job, ActionKind::AutoProgram, Value(0x1006));
    RequireAnswer(issued.status);
    if (issued.status) RequireAnswer(ledger.FinishAction(issued.action, outcome, "Auto Program OK", 1200));
  }
  RequireAnswer(ledger.RecordAction(job, ActionKind::Verify, Outcome::Pass, "Verify OK", 300, std::nullopt));
  RequireAnswer(ledger.ReadCounters(job, counters));
  RequireAnswer(ledger.ResetCounters(job));
  RequireAnswer(ledger.NoteNoSerial(job, "no serial numbers", true));
  RequireAnswer(ledger.ExportCsv(ExportScope::All, 0, program / "export.csv"));

  if (LedgerOutbox* outbox = ledger.Outbox()) {
    RequireAnswer(outbox->StartQueueing());
    std::vector<OutboxRow> rows;
    RequireAnswer(outbox->ReadQueued(5, rows));
    if (!rows.empty()) RequireAnswer(outbox->DropSent(rows.front().seq));
    std::int64_t queued = 0;
    RequireAnswer(outbox->QueuedCount(queued));
    std::string token;
    RequireAnswer(outbox->Token(token));
  }
  if (StationBlocks* blocks = ledger.Blocks()) {
    std::optional<HeldBlock> latest;
    RequireAnswer(blocks->LatestBlock(kSeries, latest));
    HeldBlock held;
    if (const LedgerStatus added = blocks->AddBlock(kSeries, {7, 0x2000, 10}, held); added) {
      RequireAnswer(blocks->MarkUsed(held.localId, 2));
      RequireAnswer(blocks->ReturnBlock(held.localId, 3, "returned when the job ended"));
    } else {
      RequireAnswer(added);
    }
    std::int64_t beyond = 0;
    RequireAnswer(blocks->RecordBeyond(kSeries, 0x3000, 4, "used by the Writer on its own", beyond));
    std::vector<HeldBlock> unclaimed;
    RequireAnswer(blocks->UnclaimedBeyond(kSeries, unclaimed));
    if (!unclaimed.empty()) RequireAnswer(blocks->MarkBeyondClaimed(unclaimed.front().localId, 9));
    RequireAnswer(blocks->RecordConflict(kSeries, 0x3000, 0x3001, "BENCH-2"));
    std::int64_t conflicts = 0;
    RequireAnswer(blocks->ConflictCount("", conflicts));
  }
  if (leaveOneOpen) {
    // A value issued when the program stops: unknown at the next opening.
    RequireAnswer(ledger.IssueSerial(job, ActionKind::Program, Value(0x1100)).status);
  }
}

OpenedLedger Open(const fs::path& program, platform::Clock& clock) {
  OpenedLedger opened = OpenSqliteLedger(program, clock, Options());
  fuzz::Require(opened.ledger != nullptr || !opened.status.error.empty(), "a record that is not opened says why");
  return opened;
}

// An empty database file of small pages: the record made in it is the program's own, but a
// few kilobytes instead of a hundred, so that more of the fuzzer's changes fall on its structure.
void SmallPages(const fs::path& file) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=512; CREATE TABLE t(x); DROP TABLE t; VACUUM", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The seeds: records made by the program's own record code.
void MakeSeeds(const fs::path& folder) {
  FixedClock clock;
  fs::create_directories(folder);
  const auto make = [&](const char* name, const auto& fill) {
    const fs::path program = fuzz::WorkDir() / "seed" / name;
    fs::remove_all(program);
    fuzz::WriteBytes(program / "images" / "PART.INI", "[Rolling Code]\nWay=INI\n");
    // The new record keeps the system's page size, as every record has it.
    if (std::string_view(name) != "new_record") SmallPages(program / kLedgerFolder / kLedgerFileName);
    {
      OpenedLedger opened = OpenSqliteLedger(program, clock, Options());
      if (!opened.ledger) {
        std::fprintf(stderr, "%s: %s\n", name, opened.status.error.c_str());
        std::exit(1);
      }
      fill(*opened.ledger, program);
    }
    fs::copy_file(program / kLedgerFolder / kLedgerFileName, folder / name, fs::copy_options::overwrite_existing);
  };
  make("new_record", [](ProductionLedger&, const fs::path&) {});
  make("jobs_and_chips", [](ProductionLedger& ledger, const fs::path& program) {
    JobId job = 0;
    ledger.StartJob(Job(program), job);
    for (const Outcome outcome : {Outcome::Pass, Outcome::Pass, Outcome::Fail, Outcome::Unknown, Outcome::NoChip}) {
      const IssuedSerial issued = ledger.IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
      ledger.FinishAction(issued.action, outcome, "Auto Program OK", 1200);
    }
    ledger.RecordAction(job, ActionKind::Verify, Outcome::Pass, "Verify OK", 300, std::nullopt);
    WriterObservation seen;
    ledger.ObserveWriterValue(job, Job(program).iniPath, kShape, Value(0x1010), seen);
    ledger.IssueSerial(job, ActionKind::Program, Value(0x1010));  // left open: unknown at the next opening
  });
  make("series_blocks", [](ProductionLedger& ledger, const fs::path& program) {
    JobId job = 0;
    ledger.StartJob(Job(program), job);
    ledger.Outbox()->StartQueueing();
    HeldBlock held;
    ledger.Blocks()->AddBlock(kSeries, {1, 0x1000, 100}, held);
    const IssuedSerial issued = ledger.IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    ledger.FinishAction(issued.action, Outcome::Pass, "Auto Program OK", 1200);
    ledger.Blocks()->MarkUsed(held.localId, 1);
    std::int64_t beyond = 0;
    ledger.Blocks()->RecordBeyond(kSeries, 0x1100, 3, "used by the Writer on its own", beyond);
    ledger.Blocks()->RecordConflict(kSeries, 0x1100, 0x1101, "BENCH-2");
  });
  // The first layout, as the program's first version made it: the opening brings it up to date.
  const fs::path first = fuzz::WorkDir() / "seed" / "first_layout.db";
  fs::remove(first);
  SmallPages(first);
  sqlite3* db = nullptr;
  sqlite3_open(first.c_str(), &db);
  const std::string step = RecordLayoutStep(0) + "; PRAGMA application_id=" + std::to_string(kLedgerApplicationId) +
                           "; PRAGMA user_version=1";
  if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "first layout: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_close(db);
  fs::copy_file(first, folder / "first_layout", fs::copy_options::overwrite_existing);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("VX3WT_FUZZ_MAKE_SEEDS")) {
    MakeSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FixedClock clock;
  static const fs::path program = [] {
    const fs::path dir = fuzz::WorkDir() / "program";
    fuzz::WriteBytes(dir / "images" / "PART.INI", "[Rolling Code]\nWay=INI\n");
    return dir;
  }();
  const fs::path folder = program / kLedgerFolder;
  const fs::path file = folder / kLedgerFileName;
  std::error_code ec;
  fs::remove_all(folder, ec);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::WriteBytes(file, input);

  {
    OpenedLedger opened = Open(program, clock);
    if (!opened.keptAside.empty()) {
      fuzz::Require(ReadBytes(opened.keptAside) == input, "a damaged file is kept aside as it was");
    } else if (!opened.ledger) {
      fuzz::Require(SameRecord(ReadBytes(file), std::string(input)), "a refused file is left as it was");
    }
    if (!opened.ledger) return 0;
    if (!opened.copiedFrom.empty()) RequireAnswer(opened.ledger->Adopt(""));
    Operate(*opened.ledger, program, true);
  }
  // What this program wrote opens again, its open value made unknown.
  OpenedLedger again = Open(program, clock);
  if (again.ledger) Operate(*again.ledger, program, false);
  return 0;
}
