// The production record's SQLite store: jobs, issued values and their rules, recovery after a
// stop, counters, the CSV export, and files that are damaged, locked, read-only or on a full disk.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ledger/sqlite_ledger.h"
#include "platform/clock.h"
#include "platform/ini_profile.h"
#include "platform/utf8_path.h"
#include "support/record_query.h"
#include "support/temp_dir.h"

namespace vx3::ledger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using rolling::RollingWords;
using testing::ReadFileBytes;
using testing::TempDir;

// A clock whose calendar time the test sets; noon UTC is the same local date in every zone.
class LedgerClock final : public platform::Clock {
 public:
  // Converts `now` to a time_t and breaks it down in the process's own time zone; localtime_s and
  // localtime_r are the reentrant forms, with their arguments in opposite order.
  std::tm LocalNow() override {
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
  }
  // Does nothing, so any wait in the code under test returns at once, and time moves only when a
  // test changes `now`.
  void SleepFor(milliseconds) override {}
  // Hands back `now` unchanged. Tests move the calendar by adding to `now`; for example, 24 hours
  // more makes the next day for the "today" counters and exports.
  system_clock::time_point WallNow() override { return now; }

  // Tests expect this instant in exported UTC times ("2026-12-05T12:00:00.000Z") and in the name a
  // damaged file is kept under ("...damaged-20261205-").
  system_clock::time_point now = sys_days{year{2026} / 12 / 5} + hours{12};
};

// A VFS over the system's that fails on purpose: files opened read-only, a full disk, a sync
// that fails. Registered once under kFaultVfs.
constexpr const char* kFaultVfs = "vx3-ledger-faults";
// Switches read by the wrapper on every open, write and sync. They are static inline atomics, so
// one copy is shared by every test in the process; TearDown clears all three after each test.
struct Faults {
  static inline std::atomic<bool> readOnly{false};
  static inline std::atomic<bool> diskFull{false};
  static inline std::atomic<bool> syncFails{false};
};
// The layout the wrapper depends on: `base` must come first so that SQLite's sqlite3_file pointer
// can be cast to FaultFile. The real VFS's file is placed right after this struct, in the same
// block SQLite allocates, and `real` points to it.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};
// The process's default VFS, looked up once when the wrapper is registered; every open and every
// file call is forwarded to it.
sqlite3_vfs* g_realVfs = nullptr;

// Gets back the wrapped file from the pointer SQLite passes in. This only works because `base` is
// the first member of FaultFile.
sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
// This method and the others that only call Real(f) forward the call unchanged to the real file's
// method table, so only writes and syncs can be made to fail.
int FaultClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int FaultRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
// While diskFull is set, every write returns SQLITE_FULL before the real file is touched, so
// nothing reaches the disk and SQLite handles the failure as a full disk.
int FaultWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (Faults::diskFull) return SQLITE_FULL;
  return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
}
int FaultTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
// While syncFails is set, the real sync is skipped and SQLITE_IOERR_FSYNC is returned, so a commit
// fails after its pages were written but before they were made durable.
int FaultSync(sqlite3_file* f, int flags) {
  if (Faults::syncFails) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FaultFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int FaultLock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); }
int FaultUnlock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); }
int FaultCheckReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FaultFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int FaultSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FaultCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
// The shared-memory methods are forwarded as well, so that WAL mode's shared index still works
// through the wrapper, including between the forked processes of the concurrency tests.
int FaultShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int FaultShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void FaultShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FaultShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
int FaultFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;  // no memory map: every read goes through FaultRead
  return SQLITE_OK;
}
// Accepts the release and does nothing, because FaultFetch never hands out a mapped page.
int FaultUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Version 3 of sqlite3_io_methods is the one that includes the shared-memory members and the
// fetch/unfetch members. The functions must appear in the order that sqlite3.h declares the
// members.
const sqlite3_io_methods kFaultMethods{3,
                                       FaultClose,
                                       FaultRead,
                                       FaultWrite,
                                       FaultTruncate,
                                       FaultSync,
                                       FaultFileSize,
                                       FaultLock,
                                       FaultUnlock,
                                       FaultCheckReserved,
                                       FaultFileControl,
                                       FaultSectorSize,
                                       FaultCharacteristics,
                                       FaultShmMap,
                                       FaultShmLock,
                                       FaultShmBarrier,
                                       FaultShmUnmap,
                                       FaultFetch,
                                       FaultUnfetch};

// Opens a file through the default VFS and wraps it, so that writes and syncs pass through the
// fault switches above.
int FaultOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* wrapper = reinterpret_cast<FaultFile*>(file);
  // `wrapper + 1` is the first byte after FaultFile, inside the space that szOsFile reserved for
  // the real VFS's file.
  wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
  // The methods stay null until the real open succeeds; SQLite does not call xClose on a file
  // whose pMethods is null, so a failed open is never closed through the wrapper.
  wrapper->base.pMethods = nullptr;
  // For the read-only fault, the write and create flags are replaced by read-only. An existing
  // record then opens but cannot be written, and a missing one cannot be made.
  if (Faults::readOnly) {
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_READONLY;
  }
  // outFlags is passed straight through, so SQLite learns the flags the real VFS actually opened
  // with, read-only included.
  const int rc = g_realVfs->xOpen(g_realVfs, name, wrapper->real, flags, outFlags);
  // The wrapper's methods are set only when the real file got a method table of its own; otherwise
  // both stay null, as SQLite expects after a failed open.
  if (rc == SQLITE_OK && wrapper->real->pMethods != nullptr) wrapper->base.pMethods = &kFaultMethods;
  return rc;
}

// Called from every SetUp; the function-local statics make the copy and the registration happen
// only once per process.
void RegisterFaultVfs() {
  // The copy keeps every default VFS function (delete, access, random, time and the rest) and
  // replaces only the size, the name, the list link and xOpen.
  static sqlite3_vfs vfs = [] {
    g_realVfs = sqlite3_vfs_find(nullptr);
    sqlite3_vfs v = *g_realVfs;
    // Room for the wrapper struct plus the default VFS's own file struct, which FaultOpen places
    // right after it.
    v.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_realVfs->szOsFile;
    v.zName = kFaultVfs;
    // The link is cleared because sqlite3_vfs_register links the VFS into its own list.
    // Registering with makeDflt 0 means only opens that name kFaultVfs use the wrapper.
    v.pNext = nullptr;
    v.xOpen = FaultOpen;
    return v;
  }();
  // The result of the single registration is kept. The ASSERT below fails every later SetUp too if
  // that registration failed, and it returns only from this helper.
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  ASSERT_TRUE(registered);
}

// Runs SQL on a file of the test's own, beside the store (hand-made and locked files).
class RawDb {
 public:
  // Opens, or creates, the file through the default VFS rather than the fault one, so fault
  // switches set by a test do not reach these hand-made reads and writes.
  explicit RawDb(const fs::path& file) { sqlite3_open(platform::PathToUtf8(file).c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  // Returns SQLite's result code and discards the error message; tests compare the code with
  // SQLITE_OK.
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // The first column of every row, as text ("" for NULL); a statement that fails fails the test.
  std::vector<std::string> Texts(const std::string& sql) {
    std::vector<std::string> texts;
    sqlite3_stmt* stmt = nullptr;
    // If preparing fails, `stmt` stays null, the loop below is skipped and `rc` keeps SQLITE_ROW,
    // so the check after the loop also fails and reports the message.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    int rc = SQLITE_ROW;
    // Steps through every row; an error code ends the loop just as SQLITE_DONE does, and the check
    // after the loop tells them apart.
    while (stmt != nullptr && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      // The text pointer is valid only until the next step, so it is copied into a std::string
      // right away.
      texts.emplace_back(text == nullptr ? "" : text);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    // sqlite3_finalize accepts a null statement as a no-op, so this line runs even after a failed
    // prepare.
    sqlite3_finalize(stmt);
    return texts;
  }
  // The first column of the first row ("" when there is none).
  std::string Text(const std::string& sql) {
    const std::vector<std::string> texts = Texts(sql);
    return texts.empty() ? std::string() : texts.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Fills word 0 with `low` and word 1 with `high` and leaves the rest zero. Under kShape the tests
// expect Value(0x1000) to show as "00001000".
RollingWords Value(std::uint32_t low, std::uint32_t high = 0) {
  RollingWords words{};
  words[0] = low;
  words[1] = high;
  return words;
}

// Under this shape, values show as eight hex digits. A shape whose first field is 1 instead runs
// out after FFFF, as the limit test below expects.
constexpr RollingShape kShape{2, true, false};
// The machine the tests' records are opened on, unless a test pretends to be another.
constexpr const char* kHereMachine = "0123456789abcdef0123456789abcdef";

class LedgerTest : public ::testing::Test {
 protected:
  // RegisterFaultVfs does its work only on the first call. Each test gets a fresh TempDir, so
  // every record starts from an empty program folder.
  void SetUp() override {
    RegisterFaultVfs();
    // The INI the default job points at. Values are kept per INI, so tests that need a clean
    // history write an INI of their own.
    ini = program.WriteFile("images/PART.INI", "[Rolling Code]\nWay=INI\n");
  }
  // Clears the fault switches even when an ASSERT ended the test while a fault was still on, so
  // the next test does not inherit it.
  void TearDown() override {
    Faults::readOnly = false;
    Faults::diskFull = false;
    Faults::syncFails = false;
  }

  // The record's path inside the program folder; tests open it directly with RawDb to read or
  // change rows behind the ledger's back.
  fs::path File() const { return program.path() / kLedgerFolder / kLedgerFileName; }

  // Fills in only the fields a test left empty: station "BENCH-1", the fault VFS and this
  // machine's id. The shared clock is passed, so every record sees the test's date.
  OpenedLedger Open(LedgerOptions options = {}) {
    if (options.station.empty()) options.station = "BENCH-1";
    if (options.vfsName.empty()) options.vfsName = kFaultVfs;
    if (options.machineId.empty()) options.machineId = kHereMachine;
    return OpenSqliteLedger(program.path(), clock, options);
  }
  // The open's error goes into a non-fatal expectation, and the ledger is moved out of the result,
  // whatever it holds.
  std::unique_ptr<ProductionLedger> OpenOk() {
    OpenedLedger opened = Open();
    EXPECT_TRUE(opened.status.ok) << opened.status.error;
    return std::move(opened.ledger);
  }

  // A rolling-code job on the fixture's INI, starting at 0x1000, with `step` as its increment (1
  // in word 0 by default). Other fields are fixed values that show up in exports.
  JobInfo Job(RollingWords step = Value(1)) const {
    JobInfo job;
    job.device = "VX3P1040";
    job.imagePath = program.path() / "images" / "PART.VX3";
    job.checksum = 0x1A2B;
    job.securedChecksum = 0x00FF;
    job.iapVersion = 0x0100;
    job.driverVersion = 0x0102;
    job.rollingOn = true;
    job.iniPath = ini;
    job.rollingAddress = 0x21;
    job.shape = kShape;
    job.step = step;
    job.firstValue = Value(0x1000);
    return job;
  }
  // Returns 0 when the start fails, after the failed expectation has been recorded.
  JobId StartJob(ProductionLedger& ledger, const JobInfo& info) {
    JobId id = 0;
    const LedgerStatus started = ledger.StartJob(info, id);
    EXPECT_TRUE(started.ok) << started.error;
    return id;
  }
  // Issues `wanted` for a chip and gives it `outcome`; returns the value issued.
  std::string Chip(ProductionLedger& ledger, JobId job, RollingWords wanted, Outcome outcome) {
    // Issuing takes the value; finishing gives it its outcome, the message "Auto Program OK" and
    // 1200 ms, which exports show as ",1200,". The digits returned may differ from `wanted` when
    // taken values are skipped.
    const IssuedSerial issued = ledger.IssueSerial(job, ActionKind::AutoProgram, wanted);
    EXPECT_TRUE(issued.status.ok) << issued.status.error;
    const LedgerStatus finished = ledger.FinishAction(issued.action, outcome, "Auto Program OK", 1200);
    EXPECT_TRUE(finished.ok) << finished.error;
    return issued.value.digits;
  }
  // Writes export.csv in the program folder, replacing the file on each call, and reads it back
  // byte for byte so that CRLFs and quoting can be checked.
  std::string Export(ProductionLedger& ledger, ExportScope scope = ExportScope::All, JobId job = 0) {
    const fs::path out = program.path() / "export.csv";
    const LedgerStatus exported = ledger.ExportCsv(scope, job, out);
    EXPECT_TRUE(exported.ok) << exported.error;
    return ReadFileBytes(out);
  }

  // The program folder, which is the root the ledger is opened on; its record sits under
  // kLedgerFolder.
  TempDir program;
  fs::path ini;
  LedgerClock clock;
};

// Splits on CRLF only and drops any text after the last CRLF. For example, "a\r\nb\r\n" gives
// {"a","b"}; a quoted field that holds a CRLF is split across two entries, which the export test
// counts.
std::vector<std::string> Lines(const std::string& csv) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = csv.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(csv.substr(from, at - from));
  }
  return lines;
}

// --- the serial rules ---

TEST_F(LedgerTest, IssuesTheWantedValueAndOnlyOncePerPassedChip) {
  // A fresh record: the first chip asks for 1000 and gets it, because no value of this INI is
  // taken yet.
  auto ledger = OpenOk();
  const JobId job = StartJob(*ledger, Job());
  EXPECT_EQ(Chip(*ledger, job, Value(0x1000), Outcome::Pass), "00001000");

  // The Writer did not move on (restart without Count): the next chip must not get 1000 again.
  const IssuedSerial again = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  // Expected: 1001, given both as digits and as `entries` (its words), with the passed 1000
  // reported as skipped.
  ASSERT_TRUE(again.status.ok) << again.status.error;
  EXPECT_EQ(again.value.digits, "00001001");
  EXPECT_EQ(again.entries, Value(0x1001));
  ASSERT_EQ(again.skipped.size(), 1U);
  EXPECT_EQ(again.skipped[0].digits, "00001000");
}

struct OutcomeCase {
  const char* name;
  Outcome first;
  const char* next;  // the value the next chip gets when the Writer offers the same one again
  std::size_t skipped;
};

// Each case uses a new ledger on the same file but its own INI, so one case's values never affect
// the next. Pass and Unknown keep 1000 taken (the next chip gets 1001, one skipped); Fail, NoChip
// and NotRun free it (1000 again, none skipped).
TEST_F(LedgerTest, AFailedValueMayBeGivenAgainAnUnknownOneNever) {
  const OutcomeCase cases[] = {
      {"passed", Outcome::Pass, "00001001", 1},
      {"failed: the same value for the next chip", Outcome::Fail, "00001000", 0},
      {"unknown: skipped", Outcome::Unknown, "00001001", 1},
      {"no chip in the socket: the same value for the next chip", Outcome::NoChip, "00001000", 0},
      {"not run: the same value for the next chip", Outcome::NotRun, "00001000", 0},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ledger = OpenOk();
    JobInfo info = Job();
    // The INI is named after the case, so each case has a separate value history within the one
    // record file.
    info.iniPath = program.WriteFile(std::string("images/") + c.name + ".INI", "");
    const JobId job = StartJob(*ledger, info);
    Chip(*ledger, job, Value(0x1000), c.first);
    const IssuedSerial next = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    ASSERT_TRUE(next.status.ok) << next.status.error;
    EXPECT_EQ(next.value.digits, c.next);
    EXPECT_EQ(next.skipped.size(), c.skipped);
  }
}

// The failed chip's value goes to the next chip, yet both actions stay on record: the export is a
// header and two rows in order, fail then pass, both with 00001000.
TEST_F(LedgerTest, BothChipsOfAFailedValueAreOnRecord) {
  auto ledger = OpenOk();
  const JobId job = StartJob(*ledger, Job());
  Chip(*ledger, job, Value(0x1000), Outcome::Fail);
  Chip(*ledger, job, Value(0x1000), Outcome::Pass);
  // Three lines: the header and one row per action.
  const std::vector<std::string> lines = Lines(Export(*ledger));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_NE(lines[1].find(",Auto Program,fail,00001000,1200,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",Auto Program,pass,00001000,1200,"), std::string::npos) << lines[2];
}

TEST_F(LedgerTest, ValuesAreKeptPerIniWhateverThePathSpelling) {
  auto ledger = OpenOk();
  const JobId job = StartJob(*ledger, Job());
  Chip(*ledger, job, Value(0x1000), Outcome::Pass);
  Chip(*ledger, job, Value(0x1005), Outcome::Fail);

  std::optional<SerialValue> highest;
  // The INI is spelled with a ".." part and still matches the job's INI, so the lookup does not go
  // by the raw path text.
  ASSERT_TRUE(ledger->HighestIssued(program.path() / "images" / ".." / "images" / "PART.INI", highest).ok);
  ASSERT_TRUE(highest.has_value());
  EXPECT_EQ(highest->digits, "00001005");  // any state counts: the next job starts above it
  // An INI with no values gives an empty result and an ok status: having no history is not an
  // error.
  ASSERT_TRUE(ledger->HighestIssued(program.path() / "images" / "OTHER.INI", highest).ok);
  EXPECT_FALSE(highest.has_value());

  // Another INI has values of its own.
  JobInfo other = Job();
  // Writing OTHER.INI makes it exist. Its job starts at 1000 although PART.INI already has 1000
  // passed.
  other.iniPath = program.WriteFile("images/OTHER.INI", "");
  const JobId otherJob = StartJob(*ledger, other);
  EXPECT_EQ(Chip(*ledger, otherJob, Value(0x1000), Outcome::Pass), "00001000");
}

TEST_F(LedgerTest, AZeroStepGivesEveryChipTheSameValue) {
  auto ledger = OpenOk();
  // Step 0: the passed value is not skipped, so every chip gets 1000.
  const JobId job = StartJob(*ledger, Job(Value(0)));
  EXPECT_EQ(Chip(*ledger, job, Value(0x1000), Outcome::Pass), "00001000");
  EXPECT_EQ(Chip(*ledger, job, Value(0x1000), Outcome::Pass), "00001000");
}

TEST_F(LedgerTest, RefusesWhenNoValueIsLeftOrTheJobHasNoRollingCode) {
  auto ledger = OpenOk();
  JobInfo info = Job();
  // A shape whose first field is 1: FFFF is the last value there is, so once it has passed, there
  // is nothing to move on to.
  info.shape = RollingShape{1, true, false};
  const JobId job = StartJob(*ledger, info);
  Chip(*ledger, job, Value(0xFFFF), Outcome::Pass);
  // Asking for FFFF again would need FFFF plus one, which this shape cannot hold, so the issue is
  // refused with a message naming the last value.
  const IssuedSerial wrapped = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0xFFFF));
  EXPECT_FALSE(wrapped.status.ok);
  EXPECT_EQ(wrapped.status.error, "no rolling value is left after FFFF");

  JobInfo plain = Job();
  // A job without a rolling code; an issue is refused, and the message names the job's id.
  plain.rollingOn = false;
  const JobId plainJob = StartJob(*ledger, plain);
  const IssuedSerial none = ledger->IssueSerial(plainJob, ActionKind::AutoProgram, Value(1));
  EXPECT_FALSE(none.status.ok);
  EXPECT_EQ(none.status.error, fmt::format("job {} has no rolling code", plainJob));
}

#ifndef _WIN32
// Needs fork, kill and waitpid, so it is built only off Windows. The job is made and the ledger
// closed before the fork, so the child starts from a record that is on disk.
TEST_F(LedgerTest, AValueIssuedBeforeAKillIsUnknownAfterTheNextOpenAndNeverGivenAgain) {
  JobId job = 0;
  {
    auto ledger = OpenOk();
    job = StartJob(*ledger, Job());
  }
  // The program is killed while the Writer programs the chip: no result, no close.
  const pid_t child = fork();
  // Both processes run the code below; the child is the one where fork returned 0.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the same file with the fixture's options, which set no owner, so its action
    // names no Writer lock.
    OpenedLedger opened = Open();
    // Issues 1000 and leaves its action open, as a running program would while the Writer programs
    // a chip.
    const bool issued = opened.ledger && opened.ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000)).status.ok;
    // SIGKILL ends the child at once: no destructor, close or FinishAction runs, so the action
    // stays open in the file.
    if (issued) kill(getpid(), SIGKILL);
    // Reached only when the issue failed. _exit skips the exit handlers and destructors inherited
    // from the parent, and the normal exit makes the WIFSIGNALED check below fail with its
    // message.
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not issue a value";

  // The next open finds the action the dead program left open and turns its value into unknown,
  // listing it in madeUnknown.
  OpenedLedger reopened = Open();
  ASSERT_TRUE(reopened.status.ok) << reopened.status.error;
  EXPECT_EQ(reopened.madeUnknown, std::vector<std::string>{"00001000"});
  // Unknown keeps the value taken, so 1000 is skipped and 1001 issued.
  const IssuedSerial next = reopened.ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  ASSERT_TRUE(next.status.ok);
  EXPECT_EQ(next.value.digits, "00001001");
  // Row 1 is the killed action: result unknown, value 00001000, an empty duration and the open's
  // own message.
  const std::vector<std::string> lines = Lines(Export(*reopened.ledger));
  ASSERT_GE(lines.size(), 2U);
  EXPECT_NE(lines[1].find(",unknown,00001000,,no result: the program stopped before the Writer answered"),
            std::string::npos)
      << lines[1];
  // Its chip counts as done, of unknown outcome.
  CounterSet counters;
  // The killed chip counts as done but as neither passed nor failed.
  ASSERT_TRUE(reopened.ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 1);
  EXPECT_EQ(counters.job.passed + counters.job.failed, 0);
}

// A value left open belongs to the program whose Writer lock its action names: while that lock
// is held (the program still runs), opening the record leaves it open; once no one holds it, or
// when the action names no lock (rows from before locks were kept), it is unknown.
TEST_F(LedgerTest, AValueLeftOpenStaysOpenWhileItsOwnersLockIsHeld) {
  JobId job = 0;
  // The lock each issuer names and the value it is expected to get.
  const struct {
    const char* owner;
    const char* value;
  } issuers[] = {{"DLL-0.lock", "00001000"}, {"DLL-1.lock", "00001001"}, {"", "00001002"}};
  // Every issuer sees the earlier values still open and taken, so they get 1000, 1001 and 1002 in
  // turn.
  for (const auto& issuer : issuers) {
    // Each issuer runs beside the ones before it: their locks are held.
    LedgerOptions options;
    options.owner = issuer.owner;
    // Every owner counts as held, so no open skips past the open actions of the issuers before it.
    options.ownerHeld = [](std::string_view) { return true; };
    OpenedLedger opened = Open(options);
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    // Only the first issuer starts the job; the later ones issue on the same job id in the same
    // file.
    if (job == 0) job = StartJob(*opened.ledger, Job());
    // Closed with its chip under way: no result.
    const IssuedSerial issued = opened.ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    ASSERT_TRUE(issued.status.ok) << issued.status.error;
    ASSERT_EQ(issued.value.digits, issuer.value);
  }
  // Expected: every action keeps its owner (the third names none) and all three are still open.
  EXPECT_EQ(testing::RecordRows(File(), "SELECT owner, open FROM actions ORDER BY id"),
            (std::vector<std::string>{"DLL-0.lock|1", "DLL-1.lock|1", "|1"}));

  std::vector<std::string> asked;
  LedgerOptions reader;
  // Records every owner it is asked about and reports only DLL-0.lock as held.
  reader.ownerHeld = [&asked](std::string_view owner) {
    asked.emplace_back(owner);
    return owner == "DLL-0.lock";
  };
  {
    OpenedLedger opened = Open(reader);
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    // DLL-1.lock is not held and the third action names no lock, so 1001 and 1002 become unknown;
    // 1000 stays issued.
    EXPECT_EQ(opened.madeUnknown, (std::vector<std::string>{"00001001", "00001002"}));
    // The ledger asks only about actions that name a lock, in action order; the action with no
    // owner is judged without asking.
    EXPECT_EQ(asked, (std::vector<std::string>{"DLL-0.lock", "DLL-1.lock"}));
    EXPECT_EQ(testing::RecordRows(File(), "SELECT value, state FROM serials ORDER BY id"),
              (std::vector<std::string>{"00001000|issued", "00001001|unknown", "00001002|unknown"}));
    // The running program's value is never given to another chip.
    const IssuedSerial next = opened.ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    // 1000 is still issued and 1001 and 1002 are unknown, so all three are skipped and the new
    // chip gets 1003.
    ASSERT_TRUE(next.status.ok);
    EXPECT_EQ(next.value.digits, "00001003");
    // Finishing it leaves 1000 as the only open action for the next open.
    ASSERT_TRUE(opened.ledger->FinishAction(next.action, Outcome::Pass, "PASS", 10).ok);
  }
  // Its program has ended: the value is unknown now.
  reader.ownerHeld = [](std::string_view) { return false; };
  // Now no owner is held, so the remaining open action, 1000, becomes unknown, and no action is
  // left open. The finished 1003 is not reported.
  OpenedLedger later = Open(reader);
  ASSERT_TRUE(later.status.ok) << later.status.error;
  EXPECT_EQ(later.madeUnknown, std::vector<std::string>{"00001000"});
  EXPECT_EQ(testing::RecordRows(File(), "SELECT count(*) FROM actions WHERE open = 1"), std::vector<std::string>{"0"});
}

// Two forked processes share one record and race on the same job; the expectation is that the 120
// values they are issued are all different.
TEST_F(LedgerTest, TwoProcessesOnOneFolderNeverIssueTheSameValue) {
  JobId job = 0;
  {
    auto ledger = OpenOk();
    job = StartJob(*ledger, Job());
  }
  // Each child issues and finishes this many chips.
  constexpr int kChipsEach = 60;
  std::vector<pid_t> children;
  for (int n = 0; n < 2; ++n) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Child: a 10-second busy timeout lets it wait for the other's write transactions instead of
    // failing at once.
    if (child == 0) {
      // Each window's Writer offers the same values: they race for every one.
      LedgerOptions options;
      options.busyTimeoutMs = 10000;
      OpenedLedger opened = Open(options);
      // The values a child got, one per line; the parent reads them after both children have
      // ended.
      std::ofstream out(program.path() / fmt::format("issued{}.txt", n));
      RollingWords wanted = Value(0x1000);
      for (int i = 0; opened.ledger && i < kChipsEach; ++i) {
        const IssuedSerial issued = opened.ledger->IssueSerial(job, ActionKind::AutoProgram, wanted);
        // Exit code 2 reports a failed issue or finish; 3 (below) reports an open that gave no
        // ledger; 0 means every chip was recorded.
        if (!issued.status.ok || !opened.ledger->FinishAction(issued.action, Outcome::Pass, "", 1).ok) _exit(2);
        out << issued.value.digits << '\n';
        // The next request is the value just issued plus one in word 0, so each child keeps asking
        // for values the other may already have taken.
        wanted = issued.entries;
        // Only the low word is increased; with values near 0x1000 and 120 chips in all, it never
        // carries into word 1.
        wanted[0] += 1;
      }
      out.close();
      _exit(opened.ledger ? 0 : 3);
    }
    children.push_back(child);
  }
  // Each child must have ended normally with code 0; a crash or a non-zero code fails here before
  // the files are compared.
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::set<std::string> values;
  std::size_t lines = 0;
  for (int n = 0; n < 2; ++n) {
    std::istringstream in(ReadFileBytes(program.path() / fmt::format("issued{}.txt", n)));
    // Every line is counted, and the set drops duplicates, so equal sizes mean no value went to
    // two chips across both processes.
    for (std::string line; std::getline(in, line); ++lines) values.insert(line);
  }
  // Each child wrote all of its chips.
  EXPECT_EQ(lines, 2U * kChipsEach);
  EXPECT_EQ(values.size(), lines) << "a value was issued twice";
}
#endif

// --- counters ---

TEST_F(LedgerTest, CountersOfTheJobAndOfTodayWithResetsThatDeleteNothing) {
  // Four chips through Chip (pass 1000, pass 1001, fail 1002, unknown 1003), then a Verify that
  // programs no chip and a Program without a value.
  auto ledger = OpenOk();
  const JobId job = StartJob(*ledger, Job());
  Chip(*ledger, job, Value(0x1000), Outcome::Pass);
  Chip(*ledger, job, Value(0x1001), Outcome::Pass);
  Chip(*ledger, job, Value(0x1002), Outcome::Fail);
  Chip(*ledger, job, Value(0x1003), Outcome::Unknown);
  // Commands that program no chip are on record but not counted.
  ASSERT_TRUE(ledger->RecordAction(job, ActionKind::Verify, Outcome::Pass, "Verify OK", 300, std::nullopt).ok);
  // A chip programmed without a rolling value counts, with no serial.
  ASSERT_TRUE(ledger->RecordAction(job, ActionKind::Program, Outcome::Pass, "Program OK", 800, std::nullopt).ok);

  // done 5 = the two passes, the fail, the unknown and the Program chip. passed 3 counts the
  // Program chip, so yield is 3 / 5 = 60 %. The last serial is 1003, the unknown chip's, because
  // the Program chip has none.
  CounterSet counters;
  ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 5);
  EXPECT_EQ(counters.job.passed, 3);
  EXPECT_EQ(counters.job.failed, 1);
  EXPECT_EQ(counters.job.unknown, 1);
  EXPECT_DOUBLE_EQ(counters.job.yieldPercent, 60.0);
  EXPECT_EQ(counters.job.lastSerial, "00001003");
  EXPECT_EQ(counters.today.done, 5);

  // Afterwards everything reads zero: with nothing done, the yield is 0.0 rather than a division
  // by zero, and the last serial is empty.
  ASSERT_TRUE(ledger->ResetCounters(job).ok);
  ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 0);
  EXPECT_EQ(counters.job.lastSerial, "");
  EXPECT_DOUBLE_EQ(counters.job.yieldPercent, 0.0);
  EXPECT_EQ(counters.today.done, 0);
  // The first chip after the reset counts from zero, in the job's and in today's counters alike.
  Chip(*ledger, job, Value(0x1004), Outcome::Pass);
  ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 1);
  EXPECT_EQ(counters.job.passed, 1);
  EXPECT_EQ(counters.job.lastSerial, "00001004");
  EXPECT_EQ(counters.today.passed, 1);
  // Nothing was deleted.
  EXPECT_EQ(Lines(Export(*ledger)).size(), 1U + 7U);

  // The next day: today's counters start from zero, the job's go on; a second job counts apart.
  clock.now += hours{24};
  // A day later, today's counters hold nothing yet, while the job's keep the chip counted since
  // the reset.
  ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.today.done, 0);
  EXPECT_EQ(counters.today.lastSerial, "");
  EXPECT_EQ(counters.job.done, 1);
  // A second job on the same INI; 2000 is free, so its failed chip gets it.
  const JobId second = StartJob(*ledger, Job());
  Chip(*ledger, second, Value(0x2000), Outcome::Fail);
  // Read for the first job: its own count stays 1, while today's counters include the second job's
  // failed chip, so "today" covers every job of the day.
  ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 1);
  EXPECT_EQ(counters.today.done, 1);
  EXPECT_EQ(counters.today.failed, 1);
  EXPECT_EQ(counters.today.lastSerial, "00002000");
}

// An action that reached no chip: on record as such, counted nowhere, its value free again and
// the Writer's value where it was; the last serial is a finished chip's, never one under way.
TEST_F(LedgerTest, AnActionThatReachedNoChipCountsNowhereAndFreesItsValue) {
  // Both outcomes are checked, each with the result text the export is expected to show.
  const std::pair<Outcome, const char*> cases[] = {{Outcome::NoChip, "no chip"}, {Outcome::NotRun, "not run"}};
  for (const auto& [outcome, result] : cases) {
    SCOPED_TRACE(result);
    auto ledger = OpenOk();
    JobInfo info = Job();
    // Each case uses its own INI, so the first case's 1001 does not affect the second.
    info.iniPath = program.WriteFile(std::string("images/") + result + ".INI", "");
    const JobId job = StartJob(*ledger, info);
    Chip(*ledger, job, Value(0x1000), Outcome::Pass);
    // 1001 is issued, and its action stays open until FinishAction below.
    const IssuedSerial open = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1001));
    ASSERT_TRUE(open.status.ok) << open.status.error;
    CounterSet counters;
    ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
    // An issued but unfinished value is not counted, so the last serial is still the passed 1000.
    EXPECT_EQ(counters.job.lastSerial, "00001000") << "a value under way is no chip's yet";
    // The action ends without reaching a chip, with the Writer's message and 40 ms.
    ASSERT_TRUE(ledger->FinishAction(open.action, outcome, "No IC in socket !!", 40).ok);

    // After the finish, the counters read as before: one done, one passed, nothing unknown, and
    // the last serial is still 1000.
    ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
    EXPECT_EQ(counters.job.done, 1);
    EXPECT_EQ(counters.job.passed, 1);
    EXPECT_EQ(counters.job.failed, 0);
    EXPECT_EQ(counters.job.unknown, 0);
    EXPECT_EQ(counters.job.lastSerial, "00001000");
    EXPECT_EQ(counters.today.unknown, 0);
    // The Writer still holds the value: a read-back of it finds nothing used on its own.
    WriterObservation seen;
    // The Writer still shows 1001, the freed value, so nothing is found to have been programmed
    // without the record knowing.
    ASSERT_TRUE(ledger->ObserveWriterValue(job, info.iniPath, kShape, Value(0x1001), seen).ok);
    EXPECT_EQ(seen.standaloneCount, 0);
    EXPECT_FALSE(seen.usedUpTo.has_value());
    // The next chip gets the same value, passed over by nothing.
    const IssuedSerial next = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1001));
    // Expected: 1001 again, with nothing skipped, because the action that reached no chip left it
    // free.
    ASSERT_TRUE(next.status.ok) << next.status.error;
    EXPECT_EQ(next.value.digits, "00001001");
    EXPECT_TRUE(next.skipped.empty());
    ASSERT_TRUE(ledger->FinishAction(next.action, Outcome::Pass, "Auto Program OK", 900).ok);
    // This job's export: the header, the passed 1000, the 1001 row with the case's result and 40
    // ms, then the passed 1001.
    const std::vector<std::string> lines = Lines(Export(*ledger, ExportScope::Job, job));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_NE(lines[2].find(fmt::format(",Auto Program,{},00001001,40,", result)), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(",Auto Program,pass,00001001,900,"), std::string::npos) << lines[3];
  }
}

// Should the Writer have programmed a chip after all with a value the record holds unused, the
// next read-back finds the Writer past it: the value goes on record as used on its own.
TEST_F(LedgerTest, AValueLeftUnusedThatTheWriterUsedAfterAllIsFoundAtTheNextReadBack) {
  auto ledger = OpenOk();
  const JobId job = StartJob(*ledger, Job());
  // 1000 is issued, then NotRun frees it.
  const IssuedSerial issued = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  ASSERT_TRUE(issued.status.ok) << issued.status.error;
  ASSERT_TRUE(ledger->FinishAction(issued.action, Outcome::NotRun, "USB write data fail !!!", 0).ok);
  WriterObservation seen;
  // The Writer now shows 1001, one past the freed value, so 1000 was used without the record
  // knowing: one value, starting at 1000.
  ASSERT_TRUE(ledger->ObserveWriterValue(job, ini, kShape, Value(0x1001), seen).ok);
  EXPECT_EQ(seen.standaloneCount, 1);
  EXPECT_EQ(seen.standaloneFirst.digits, "00001000");
  // 1000 is now on record as used, so a request for it gives 1001.
  const IssuedSerial next = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  ASSERT_TRUE(next.status.ok) << next.status.error;
  EXPECT_EQ(next.value.digits, "00001001");
}

// --- export ---

TEST_F(LedgerTest, ExportIsRfc4180WithIsoTimesAndOneRowPerAction) {
  auto ledger = OpenOk();
  JobInfo info = Job();
  // A non-ASCII file name with a comma, which must come out quoted.
  info.imagePath = program.path() / "images" / "产品,A.VX3";
  const JobId job = StartJob(*ledger, info);
  const IssuedSerial issued = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  ASSERT_TRUE(issued.status.ok);
  // A message with an embedded CRLF and double quotes: the field must be quoted and the quotes
  // doubled.
  ASSERT_TRUE(ledger->FinishAction(issued.action, Outcome::Fail, "Verify fail at 0010\r\nsaid \"no\"", 2500).ok);
  // 0xFF is not valid UTF-8 on its own; the export is expected to replace it.
  ASSERT_TRUE(ledger->RecordAction(job, ActionKind::Read, Outcome::Pass, std::string("bad \xFF byte"), 40, std::nullopt).ok);

  const std::string csv = Export(*ledger);
  const std::vector<std::string> lines = Lines(csv);
  // The header, the first action over two lines (its message holds a line break), the second.
  ASSERT_EQ(lines.size(), 4U) << csv;
  // The header row: twelve columns in a fixed order.
  EXPECT_EQ(lines[0],
            "action_id,time_local,time_utc,station,job_id,device,image_path,action,result,rolling_value,duration_ms,"
            "message");
  // The image path as std::filesystem prints it on this platform.
  const std::string image = (program.path() / "images" / "产品,A.VX3").string();
  // The local time depends on the machine's time zone, so only the date, the zero milliseconds and
  // the shape of the offset are fixed; the UTC column is checked exactly.
  const std::regex local(R"(2026-12-05T\d\d:\d\d:\d\d\.000[+-]\d\d:\d\d)");
  std::smatch m;
  // Takes the action id 1 and the local time, which cannot hold a comma.
  ASSERT_TRUE(std::regex_search(lines[1], m, std::regex("^1,([^,]+),")));
  EXPECT_TRUE(std::regex_match(m[1].str(), local)) << m[1];
  // The rest of row 1 up to the CRLF inside the message: the path and the message are quoted, and
  // the duration is 2500.
  EXPECT_EQ(lines[1].substr(static_cast<std::size_t>(m[0].length())),
            "2026-12-05T12:00:00.000Z,BENCH-1," + std::to_string(job) + ",VX3P1040,\"" + image +
                "\",Auto Program,fail,00001000,2500,\"Verify fail at 0010");
  // The rest of the message: each quote doubled, then the quote that closes the field.
  EXPECT_EQ(lines[2], "said \"\"no\"\"\"");
  // A byte that is no UTF-8 is exported as U+FFFD; a command without a value has an empty one.
  ASSERT_TRUE(std::regex_search(lines[3], m, std::regex("^2,([^,]+),")));
  // The Read action: no rolling value, so that column is empty, and 0xFF comes out as the three
  // bytes of U+FFFD.
  EXPECT_EQ(lines[3].substr(static_cast<std::size_t>(m[0].length())),
            "2026-12-05T12:00:00.000Z,BENCH-1," + std::to_string(job) + ",VX3P1040,\"" + image +
                "\",Read,pass,,40,bad \xEF\xBF\xBD byte");
  // Every row ends in CRLF, the last one included.
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}

// A text from outside (the station's name, the device, the image path, the Writer's message)
// that a spreadsheet would run as a formula is exported behind an apostrophe; quoting is as
// before. The numeric columns stay numbers, a negative duration too.
struct OutsideTextCase {
  // Shown by SCOPED_TRACE when a case fails.
  const char* name;
  const char* text;      // put in every column of outside text
  const char* exported;  // each of those fields, as written in the file
};

TEST_F(LedgerTest, ExportedOutsideTextNeverStartsAFormula) {
  // A leading =, +, -, @, tab or CR gets an apostrophe. Quoting still applies to the result (the
  // CR, comma and quote cases). A sign after the first character, or text that already starts with
  // an apostrophe, is left as it is.
  const OutsideTextCase cases[] = {
      {"equals", "=1+2", "'=1+2"},
      {"plus", "+1", "'+1"},
      {"minus", "-2", "'-2"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\tcmd", "'\tcmd"},
      {"carriage return: quoted as before", "\rcmd", "\"'\rcmd\""},
      {"comma: quoted as before", "=A1,B1", "\"'=A1,B1\""},
      {"quotes: doubled as before", "=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"harmless", "Line 3", "Line 3"},
      {"formula sign past the first character", "A=1+2", "A=1+2"},
      {"an apostrophe of its own", "'=1", "'=1"},
  };
  for (const OutsideTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerOptions options;
    // The text is put in every outside column: the station here, then the device, the message and
    // the image path below.
    options.station = c.text;
    OpenedLedger opened = Open(options);
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    JobInfo info = Job();
    info.device = c.text;
    const JobId job = StartJob(*opened.ledger, info);
    // The duration of -40 must come out as -40: the apostrophe is for text columns only.
    ASSERT_TRUE(opened.ledger->RecordAction(job, ActionKind::Read, Outcome::Pass, c.text, -40, std::nullopt).ok);
    {
      // A record written before image paths were made absolute holds them as they were given.
      std::string quoted;
      // Apostrophes are doubled so the text is a valid SQL string literal; for example, "'=1"
      // becomes "''=1".
      for (const char ch : std::string(c.text)) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      // The image path is written through RawDb, bypassing StartJob, so the export sees the text
      // itself rather than an absolute path made from it.
      RawDb raw(File());
      ASSERT_EQ(raw.Exec(fmt::format("UPDATE jobs SET image_path = '{}' WHERE id = {}", quoted, job).c_str()),
                SQLITE_OK);
    }

    const std::string csv = Export(*opened.ledger, ExportScope::Job, job);
    const std::size_t headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << csv;
    // Everything after the header: the one Read row and its CRLF.
    const std::string row = csv.substr(headerEnd + 2);
    std::smatch m;
    // Skips the action id and both time columns; none of them holds a comma.
    ASSERT_TRUE(std::regex_search(row, m, std::regex(R"(^(\d+),[^,]+,[^,]+,)"))) << row;
    // Fields in column order: station, job id, device, image path, action, result, an empty value,
    // duration, message.
    EXPECT_EQ(row.substr(static_cast<std::size_t>(m[0].length())),
              fmt::format("{0},{1},{0},{0},Read,pass,,-40,{0}\r\n", c.exported, job));
  }
}

// The job row names the image by its absolute, normalised path, however the load spelled it.
TEST_F(LedgerTest, TheJobRowHoldsTheImagePathAbsolute) {
  // A relative path is resolved against the process's current directory, not the program folder,
  // then normalised.
  const fs::path absolute = (fs::current_path() / "images" / "PART.VX3").lexically_normal();
  struct PathCase {
    const char* name;
    fs::path given;
    fs::path stored;
  };
  // The two relative spellings give the same stored path; the absolute one with "." and "x/.."
  // parts is reduced to images/PART.VX3.
  const PathCase cases[] = {
      {"relative", fs::path("images") / "PART.VX3", absolute},
      {"relative with dot parts", fs::path(".") / "images" / ".." / "images" / "PART.VX3", absolute},
      {"absolute with dot parts", program.path() / "images" / "." / "x" / ".." / "PART.VX3",
       program.path() / "images" / "PART.VX3"},
      {"absolute", program.path() / "images" / "PART.VX3", program.path() / "images" / "PART.VX3"},
  };
  // One ledger for every case; each case starts a new job and checks its row.
  auto ledger = OpenOk();
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobInfo info = Job();
    info.imagePath = c.given;
    const JobId job = StartJob(*ledger, info);
    RawDb raw(File());
    // The jobs row itself holds the normalised absolute path.
    EXPECT_EQ(raw.Text(fmt::format("SELECT image_path FROM jobs WHERE id = {}", job)), c.stored.string());
    ASSERT_TRUE(ledger->RecordAction(job, ActionKind::Read, Outcome::Pass, "Read OK", 40, std::nullopt).ok);
    const std::vector<std::string> lines = Lines(Export(*ledger, ExportScope::Job, job));
    ASSERT_EQ(lines.size(), 2U);
    // The export shows that path with nothing added; the test expects it unquoted.
    EXPECT_NE(lines[1].find(",VX3P1040," + c.stored.string() + ",Read,"), std::string::npos) << lines[1];
  }
}

TEST_F(LedgerTest, ExportsAJobTodayOrEverything) {
  auto ledger = OpenOk();
  const JobId first = StartJob(*ledger, Job());
  Chip(*ledger, first, Value(0x1000), Outcome::Pass);
  // The first job's chip is on the first day; the second job's two chips are on the next.
  clock.now += hours{24};
  const JobId second = StartJob(*ledger, Job());
  Chip(*ledger, second, Value(0x1001), Outcome::Pass);
  Chip(*ledger, second, Value(0x1002), Outcome::Pass);

  struct ScopeCase {
    ExportScope scope;
    JobId job;
    std::size_t rows;
  };
  // All: 3 rows. The first job: 1. The second job: 2. Today gives the second day's 2 rows although
  // the first job's id is passed, so the job id does not narrow that scope.
  for (const ScopeCase& c : {ScopeCase{ExportScope::All, 0, 3}, ScopeCase{ExportScope::Job, first, 1},
                             ScopeCase{ExportScope::Job, second, 2}, ScopeCase{ExportScope::Today, first, 2}}) {
    EXPECT_EQ(Lines(Export(*ledger, c.scope, c.job)).size(), 1 + c.rows);
  }
  // The export's folder does not exist and is not made: the export fails with a message.
  const LedgerStatus nowhere = ledger->ExportCsv(ExportScope::All, 0, program.path() / "no" / "such" / "x.csv");
  EXPECT_FALSE(nowhere.ok);
  EXPECT_NE(nowhere.error.find("the export file cannot be made"), std::string::npos);
}

// --- the file ---

TEST_F(LedgerTest, TheFileIsWalWithASchemaVersionAndTheStationFromItsSettings) {
  // The station name is left empty here, so the open takes it from the Station key of
  // production.ini; no machine id is given.
  program.WriteFile("Writer_Log/production.ini", "[Production]\nStation=Line 3 站\n");
  LedgerOptions options;
  options.station = "";
  options.vfsName = kFaultVfs;
  OpenedLedger opened = OpenSqliteLedger(program.path(), clock, options);
  ASSERT_TRUE(opened.status.ok) << opened.status.error;
  StartJob(*opened.ledger, Job());
  // Closing the only connection lets SQLite fold the WAL into the main file, so the header read
  // below is current.
  opened.ledger.reset();  // the last close folds the log into the file
  const std::string header = ReadFileBytes(File()).substr(0, 100);
  ASSERT_EQ(header.size(), 100U);
  // The SQLite file header: 16 bytes of magic text, ending in a NUL.
  EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3\0", 16));
  // Byte 18 is the file format write version; 2 means the file is in WAL mode.
  EXPECT_EQ(header[18], 2) << "WAL";
  // Bytes 60 to 63 hold user_version, big-endian; only the low byte is compared, so the check
  // holds for schema versions below 256.
  EXPECT_EQ(header.substr(60, 4), std::string("\0\0\0", 3) + static_cast<char>(kLedgerSchemaVersion))
      << "version " << kLedgerSchemaVersion;
  // StationName reads the same file; a given name overrides it, and a folder with no settings
  // falls back to a non-empty name.
  EXPECT_EQ(StationName(program.path() / "Writer_Log", ""), "Line 3 站");
  EXPECT_EQ(StationName(program.path() / "Writer_Log", "given"), "given");
  EXPECT_FALSE(StationName(program.path() / "elsewhere", "").empty()) << "the host name";
}

struct DamageCase {
  const char* name;
  // True: cut to half its size; false: replaced by 8192 bytes of 'x'.
  bool truncate;  // else overwritten with text
};

TEST_F(LedgerTest, ADamagedFileIsKeptAsideAndANewRecordStarted) {
  // Each case builds a record, damages it, reopens it and then deletes the new file so the next
  // case starts over.
  for (const DamageCase& c : {DamageCase{"not a database", false}, DamageCase{"truncated", true}}) {
    SCOPED_TRACE(c.name);
    {
      auto ledger = OpenOk();
      const JobId job = StartJob(*ledger, Job());
      // 100 actions with 500-byte messages make the file well over 40000 bytes, so half of it is
      // still a partial database.
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(ledger->RecordAction(job, ActionKind::Verify, Outcome::Pass, std::string(500, 'x'), 1, std::nullopt).ok);
      }
    }
    std::string bytes = ReadFileBytes(File());
    ASSERT_GT(bytes.size(), 40000U);
    // Either half of the real file or plain text, neither of which SQLite can use as a database.
    bytes = c.truncate ? bytes.substr(0, bytes.size() / 2) : std::string(8192, 'x');
    // WriteFile takes a path relative to the program folder.
    program.WriteFile(fs::relative(File(), program.path()), bytes);

    // Damage is not a refusal: the open succeeds with a new, empty record.
    OpenedLedger opened = Open();
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    // The damaged file sits beside the new one, under a name with the clock's date, and its bytes
    // are unchanged.
    ASSERT_FALSE(opened.keptAside.empty());
    EXPECT_EQ(opened.keptAside.parent_path(), File().parent_path());
    EXPECT_EQ(opened.keptAside.filename().string().rfind("production.db.damaged-20261205-", 0), 0U)
        << opened.keptAside;
    EXPECT_EQ(ReadFileBytes(opened.keptAside), bytes);
    // The new record works and is empty.
    const JobId job = StartJob(*opened.ledger, Job());
    // The new record starts its ids at 1 and has no values, so 1000 is free again.
    EXPECT_EQ(job, 1);
    EXPECT_EQ(Chip(*opened.ledger, job, Value(0x1000), Outcome::Pass), "00001000");
    opened.ledger.reset();
    fs::remove(File());
  }
}

struct RefusedFileCase {
  const char* name;
  std::string sql;
  std::string error;
};

TEST_F(LedgerTest, AFileOfANewerVersionOrOfAnotherProgramIsLeftAsItIs) {
  // "newer": this program's application id with a higher version. "another program's": a database
  // with neither the id nor any of the record's tables.
  const RefusedFileCase cases[] = {
      {"newer",
       fmt::format("PRAGMA application_id={}; PRAGMA user_version={}; CREATE TABLE later(x);", kLedgerApplicationId,
                   kLedgerSchemaVersion + 1),
       fmt::format("the record file was made by a newer version of this program (record version {}, this version "
                   "reads up to {})",
                   kLedgerSchemaVersion + 1, kLedgerSchemaVersion)},
      {"another program's", "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);",
       "is not a production record of this program"},

  };
  for (const RefusedFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // RawDb does not make folders, so the record's folder is made first.
    fs::create_directories(File().parent_path());
    {
      RawDb raw(File());
      ASSERT_EQ(raw.Exec(c.sql.c_str()), SQLITE_OK);
    }
    const std::string before = ReadFileBytes(File());
    OpenedLedger opened = Open();
    // Both are refused with no ledger, nothing is kept aside, and the file's bytes are left
    // exactly as they were.
    EXPECT_FALSE(opened.ledger);
    EXPECT_NE(opened.status.error.find(c.error), std::string::npos) << opened.status.error;
    EXPECT_TRUE(opened.keptAside.empty());
    EXPECT_EQ(ReadFileBytes(File()), before);
    // Removed so the next case writes its own file.
    fs::remove(File());
  }
}

TEST_F(LedgerTest, AFileOfThisVersionWithoutItsTablesSaysWhatIsMissing) {
  // The right id and version, but none of the record's tables.
  fs::create_directories(File().parent_path());
  {
    RawDb raw(File());
    const std::string sql = fmt::format("PRAGMA application_id={}; PRAGMA user_version={}; CREATE TABLE later(x);",
                                        kLedgerApplicationId, kLedgerSchemaVersion);
    ASSERT_EQ(raw.Exec(sql.c_str()), SQLITE_OK);
  }
  // Refused without a ledger and with SQLite's own error plus the path, as the existing comment
  // says.
  OpenedLedger opened = Open();
  EXPECT_FALSE(opened.ledger);
  // The reason is the one SQLite gave, not a message reset by giving up the transaction.
  EXPECT_EQ(opened.status.error, "no such table: outbox_state (" + File().string() + ")");
  EXPECT_TRUE(opened.keptAside.empty());
  RawDb raw(File());
  // The file still holds only its hand-made table; the ledger created nothing in it.
  EXPECT_EQ(raw.Text("SELECT name FROM sqlite_master"), "later");
}

TEST_F(LedgerTest, AFileLockedByAnotherProgramIssuesNothingUntilItIsFree) {
  // A 50 ms busy timeout, so the blocked issue below fails quickly instead of waiting.
  auto ledger = [&] {
    LedgerOptions options;
    options.busyTimeoutMs = 50;
    OpenedLedger opened = Open(options);
    EXPECT_TRUE(opened.status.ok) << opened.status.error;
    return std::move(opened.ledger);
  }();
  const JobId job = StartJob(*ledger, Job());
  {
    RawDb other(File());
    // BEGIN IMMEDIATE takes the write lock through the OS, which the ledger's connection sees
    // although RawDb uses the default VFS.
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    // The issue cannot write, so it fails with the locked message and the path.
    const IssuedSerial issued = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    EXPECT_FALSE(issued.status.ok);
    EXPECT_EQ(issued.status.error,
              "the record file is locked by another program (" + File().string() + ")");
    ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
  }
  // After the other program rolls back, the record shows no value for the INI: the failed issue
  // left nothing behind.
  std::optional<SerialValue> highest;
  ASSERT_TRUE(ledger->HighestIssued(ini, highest).ok);
  EXPECT_FALSE(highest.has_value());
  // The next chip gets 1000, the value the failed issue would have taken.
  EXPECT_EQ(Chip(*ledger, job, Value(0x1000), Outcome::Pass), "00001000");
}

struct WriteFaultCase {
  const char* name;
  // The switch to turn on for this case.
  std::atomic<bool>* fault;
  const char* error;
};

TEST_F(LedgerTest, AFullDiskOrAFailedSyncIssuesNothingAndTheRecordGoesOnAfterwards) {
  // The expected start of each error message; the message must also contain the record's path.
  const WriteFaultCase cases[] = {
      {"full disk", &Faults::diskFull, "the disk is full ("},
      {"sync fails", &Faults::syncFails, "the record file cannot be written to disk ("},
  };
  // Each case has its own ledger and INI, and turns its fault on only around the one issue.
  for (const WriteFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ledger = OpenOk();
    JobInfo info = Job();
    info.iniPath = program.WriteFile(std::string("images/") + c.name + ".INI", "");
    const JobId job = StartJob(*ledger, info);
    *c.fault = true;
    // This issue runs with its fault on. The fault is cleared before any EXPECT, so a failed
    // expectation never leaves it set; TearDown clears it as well.
    const IssuedSerial issued = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
    *c.fault = false;
    EXPECT_FALSE(issued.status.ok);
    // rfind with position 0 checks that the message starts with the expected prefix.
    EXPECT_EQ(issued.status.error.rfind(c.error, 0), 0U) << issued.status.error;
    EXPECT_NE(issued.status.error.find(File().string()), std::string::npos);
    // Once the fault is gone, 1000 is issued: the failed issue took nothing.
    EXPECT_EQ(Chip(*ledger, job, Value(0x1000), Outcome::Pass), "00001000");
  }
}

TEST_F(LedgerTest, AReadOnlyRecordIsRefusedClearly) {
  {
    auto ledger = OpenOk();
    StartJob(*ledger, Job());
  }
  // From now on, every open through the fault VFS is read-only.
  Faults::readOnly = true;
  OpenedLedger opened = Open();
  EXPECT_FALSE(opened.ledger);
  // An existing record that can only be read is refused with a message beginning "the record file
  // cannot be "; nothing is kept aside, because the file is not damaged.
  EXPECT_EQ(opened.status.error.rfind("the record file cannot be ", 0), 0U) << opened.status.error;
  EXPECT_TRUE(opened.keptAside.empty());
  // A read-only folder where no record exists yet: nothing can be made.
  fs::remove_all(File().parent_path());
  // With the folder gone and create stripped from the flags, no file can be made, and the message
  // says so with the path.
  opened = Open();
  EXPECT_FALSE(opened.ledger);
  EXPECT_EQ(opened.status.error, "the record file cannot be opened or made (" + File().string() + ")");
}


// --- the end of a station's block ---

struct LimitCase {
  // Shown by SCOPED_TRACE when a case fails.
  const char* name;
  std::vector<std::uint32_t> passed;  // chips that passed with these values before
  std::uint32_t wanted;
  const char* issued;  // nullptr: the first free value is past the limit and nothing is issued
  std::vector<std::string> skipped;
  const char* withoutLimit;  // what the same issue gives afterwards with no limit
};

TEST_F(LedgerTest, AFirstFreeValuePastTheBlocksEndIsNotIssued) {
  // The inclusive end of the station's block: 1005 can still be issued, 1006 cannot.
  const SerialValue limit = MakeSerialValue(Value(0x1005), kShape);
  // "skipping carries it": 1004 and 1005 are passed, so a request for 1004 moves to 1006, past the
  // limit. The issue is refused, but still reports the two it passed over.
  const LimitCase cases[] = {
      {"within the block", {}, 0x1003, "00001003", {}, "00001004"},
      {"exactly at the limit", {}, 0x1005, "00001005", {}, "00001006"},
      {"taken values skipped up to the limit", {0x1003, 0x1004}, 0x1003, "00001005", {"00001003", "00001004"},
       "00001006"},
      {"wanted above the limit", {}, 0x1006, nullptr, {}, "00001006"},
      {"skipping carries it past the limit", {0x1004, 0x1005}, 0x1004, nullptr, {"00001004", "00001005"}, "00001006"},
  };
  // One ledger for every case; each case works on its own INI.
  auto ledger = OpenOk();
  int n = 0;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobInfo info = Job();
    // LIMIT1.INI to LIMIT5.INI, one per case.
    info.iniPath = program.WriteFile(fmt::format("images/LIMIT{}.INI", ++n), "");
    const JobId job = StartJob(*ledger, info);
    for (const std::uint32_t value : c.passed) Chip(*ledger, job, Value(value), Outcome::Pass);

    // The same issue as elsewhere, with the limit as its last argument.
    const IssuedSerial issued = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(c.wanted), limit);
    ASSERT_TRUE(issued.status.ok) << issued.status.error;
    std::vector<std::string> skipped;
    for (const SerialValue& value : issued.skipped) skipped.push_back(value.digits);
    EXPECT_EQ(skipped, c.skipped);
    std::optional<SerialValue> highest;
    ASSERT_TRUE(ledger->HighestIssued(info.iniPath, highest).ok);
    // Issued: not past the limit, a real action, and the value both as digits and as words; the
    // highest value for the INI is now this one.
    if (c.issued != nullptr) {
      EXPECT_FALSE(issued.pastLimit);
      EXPECT_NE(issued.action, 0);
      EXPECT_EQ(issued.value.digits, c.issued);
      EXPECT_EQ(MakeSerialValue(issued.entries, kShape).digits, c.issued);
      ASSERT_TRUE(highest.has_value());
      EXPECT_EQ(highest->digits, c.issued);
      ASSERT_TRUE(ledger->FinishAction(issued.action, Outcome::Pass, "Auto Program OK", 1200).ok);
    } else {
      // No action row and no value: the record is as it was before the issue.
      EXPECT_TRUE(issued.pastLimit);
      // Refused: status ok but pastLimit, no action, no digits, and the highest value is still the
      // last passed one, or none.
      EXPECT_EQ(issued.action, 0);
      EXPECT_TRUE(issued.value.digits.empty()) << issued.value.digits;
      if (c.passed.empty()) {
        EXPECT_FALSE(highest.has_value());
      } else {
        ASSERT_TRUE(highest.has_value());
        EXPECT_EQ(highest->digits, MakeSerialValue(Value(c.passed.back()), kShape).digits);
      }
    }
    // The chips on record: the passed ones, plus the issued one when there was one. Export rows
    // and the done counter must both match.
    const std::size_t chips = c.passed.size() + (c.issued != nullptr ? 1 : 0);
    EXPECT_EQ(Lines(Export(*ledger, ExportScope::Job, job)).size(), 1 + chips);
    CounterSet counters;
    ASSERT_TRUE(ledger->ReadCounters(job, counters).ok);
    EXPECT_EQ(counters.job.done, static_cast<std::int64_t>(chips));
    // The values passed over were not taken by the refused issue.
    const IssuedSerial next = ledger->IssueSerial(job, ActionKind::AutoProgram, Value(c.wanted));
    // Without a limit, the first free value is issued. It is one past the issued value when there
    // was one; otherwise it is 1006, which shows that the refused issue took nothing.
    ASSERT_TRUE(next.status.ok) << next.status.error;
    EXPECT_FALSE(next.pastLimit);
    EXPECT_EQ(next.value.digits, c.withoutLimit);
  }
}

// --- the station's blocks of a series ---

constexpr std::string_view kSeries = "remote-433";

// A held block in one line, so that a difference shows every field.
std::string Describe(const std::optional<HeldBlock>& held) {
  // Prints first and span in decimal and the state by its name; for example, a block {7, 0x1000,
  // 100} shows as "server 7 4096+100".
  if (!held) return "none";
  return fmt::format("#{} {} server {} {}+{} used {} {}", held->localId, held->series, held->block.id,
                     held->block.first, held->block.span, held->used, BlockStateName(held->state));
}

class BlocksTest : public LedgerTest {
 protected:
  // Every block test starts from a fresh record, opened on its own program folder.
  void SetUp() override {
    LedgerTest::SetUp();
    ledger = OpenOk();
    ASSERT_TRUE(ledger);
    // The block store belongs to the ledger opened above; the tests keep the pointer while that
    // ledger is open.
    blocks = ledger->Blocks();
    ASSERT_NE(blocks, nullptr);
  }

  // An output of RecordBeyond; the tests do not read it.
  std::int64_t beyondRow = 0;  // the row RecordBeyond made last

  // Adds a block of `series` and returns the row as the store holds it, with its local id; a
  // failed add only fails an expectation.
  HeldBlock Add(const ReservedBlock& block, std::string_view series = kSeries) {
    HeldBlock held;
    const LedgerStatus added = blocks->AddBlock(series, block, held);
    EXPECT_TRUE(added.ok) << added.error;
    return held;
  }
  // The series' most recent block, or none.
  std::optional<HeldBlock> Latest(std::string_view series = kSeries) {
    std::optional<HeldBlock> held;
    const LedgerStatus read = blocks->LatestBlock(series, held);
    EXPECT_TRUE(read.ok) << read.error;
    return held;
  }
  // A row of the record's blocks as the file holds it: state, used and note.
  std::string Row(std::int64_t localId) {
    // A NULL note would make the whole concatenation NULL, which Text returns as ""; the expected
    // "used 100 ", with its trailing space, means the note is stored as empty text.
    RawDb raw(File());
    return raw.Text(fmt::format("SELECT state || ' ' || used || ' ' || note FROM blocks WHERE id = {}", localId));
  }

  std::unique_ptr<ProductionLedger> ledger;
  StationBlocks* blocks = nullptr;
};

TEST_F(BlocksTest, ANewBlockIsTheLatestAndTheOpenOneBeforeItIsUsedUp) {
  EXPECT_EQ(Describe(Latest()), "none");
  // A ReservedBlock of server id 7, first value 0x1000 (4096) and span 100; a new block is open
  // with nothing used.
  const HeldBlock first = Add({7, 0x1000, 100});
  EXPECT_GT(first.localId, 0);
  EXPECT_EQ(Describe(first), fmt::format("#{} remote-433 server 7 4096+100 used 0 open", first.localId));
  // The last value is first + span - 1 = 0x1063, so 0x1063 is held and 0x1064 is not.
  EXPECT_EQ(first.Last(), 0x1000 + 99);
  EXPECT_TRUE(first.Holds(0x1063));
  EXPECT_FALSE(first.Holds(0x1064));
  EXPECT_EQ(Describe(Latest()), Describe(first));
  // Another series' block is its own and stays open.
  const HeldBlock other = Add({8, 1, 10}, "remote-868");
  // A block of another series does not change this series' latest block.
  EXPECT_EQ(Describe(Latest()), Describe(first));
  EXPECT_EQ(Describe(Latest("remote-868")), Describe(other));

  // Only 40 of the 100 values are marked used before the next block arrives.
  ASSERT_TRUE(blocks->MarkUsed(first.localId, 40).ok);
  // 0x1064 is 4196, the value right after the first block.
  const HeldBlock second = Add({9, 0x1064, 50});
  EXPECT_NE(second.localId, first.localId);
  EXPECT_EQ(Describe(Latest()), fmt::format("#{} remote-433 server 9 4196+50 used 0 open", second.localId));
  // The block before is used to its end: no value of it is given any more.
  EXPECT_EQ(Row(first.localId), "used 100 ");
  // The other series' block stays open with nothing used; adding a block changes only its own
  // series.
  EXPECT_EQ(Row(other.localId), "open 0 ");
  // Also after the record is opened again.
  ledger.reset();
  // SetUp runs again: the fault VFS is already registered, the INI is rewritten, and the same file
  // is reopened.
  SetUp();
  EXPECT_EQ(Describe(Latest()), Describe(second));
}

struct MarkCase {
  const char* name;
  std::int64_t mark;
  std::int64_t used;  // afterwards
};

TEST_F(BlocksTest, UsedOnlyGrowsAndStopsAtTheBlocksSpan) {
  const HeldBlock held = Add({7, 0x1000, 100});
  // used only grows: a lower or negative mark is ignored, and a mark past the span is capped at
  // 100. The block stays open throughout.
  const MarkCase cases[] = {
      {"first values", 10, 10},    {"lower: kept", 5, 10},       {"the same", 10, 10},
      {"one short of the end", 99, 99}, {"the whole block", 100, 100}, {"past the end: capped", 150, 100},
      {"negative: kept", -1, 100},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each mark applies to the state the previous case left.
    ASSERT_TRUE(blocks->MarkUsed(held.localId, c.mark).ok);
    const std::optional<HeldBlock> latest = Latest();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->used, c.used);
    EXPECT_EQ(latest->state, BlockState::Open);
  }
  // Another block's mark, or one that is no row at all, changes nothing here.
  ASSERT_TRUE(blocks->MarkUsed(held.localId + 100, 1).ok);
  // A mark for an id that is not a row succeeds and changes nothing.
  EXPECT_EQ(Row(held.localId), "open 100 ");
}

TEST_F(BlocksTest, AReturnedBlockKeepsWhatWasUsedAndOnlyAnOpenBlockIsReturned) {
  const HeldBlock first = Add({7, 0x1000, 100});
  // 30 of the block's values are marked used before the return.
  ASSERT_TRUE(blocks->MarkUsed(first.localId, 30).ok);
  // A return never counts fewer values than were given.
  ASSERT_TRUE(blocks->ReturnBlock(first.localId, 20, "job ended").ok);
  // Returning with 20 keeps the 30 already marked.
  std::optional<HeldBlock> latest = Latest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->state, BlockState::Returned);
  EXPECT_EQ(latest->used, 30);
  EXPECT_EQ(Row(first.localId), "returned 30 job ended");
  // Returned is final: neither another return nor a mark moves it.
  ASSERT_TRUE(blocks->ReturnBlock(first.localId, 60, "again").ok);
  // A second return and a later mark both succeed without changing the returned row.
  ASSERT_TRUE(blocks->MarkUsed(first.localId, 70).ok);
  EXPECT_EQ(Row(first.localId), "returned 30 job ended");

  // A block used up by the next one is left as it is.
  const HeldBlock second = Add({8, 0x1064, 100});
  // Adding the third block closes the second as used to its end, so returning the second
  // afterwards changes nothing.
  const HeldBlock third = Add({9, 0x10C8, 100});
  ASSERT_TRUE(blocks->ReturnBlock(second.localId, 5, "station closed").ok);
  EXPECT_EQ(Row(second.localId), "used 100 ");
  // The open one: the values up to `used` were given (capped at the span), the note kept as
  // valid text.
  ASSERT_TRUE(blocks->ReturnBlock(third.localId, 250, "closed \xFF here").ok);
  // The third block's return of 250 is capped at its span of 100, and the invalid byte in the note
  // is stored as U+FFFD.
  EXPECT_EQ(Row(third.localId), "returned 100 closed \xEF\xBF\xBD here");
}

TEST_F(BlocksTest, ValuesTheWriterUsedBeyondABlockAreNeverTheLatestBlock) {
  // A beyond row is made while the series has no block at all, yet the series still has no latest
  // block.
  ASSERT_TRUE(blocks->RecordBeyond(kSeries, 0x2000, 5, "the Writer went on", beyondRow).ok);
  EXPECT_EQ(Describe(Latest()), "none");
  const HeldBlock held = Add({7, 0x1000, 100});
  // A beyond row made while a block is open leaves that block as the latest.
  ASSERT_TRUE(blocks->RecordBeyond(kSeries, 0x1064, 3, "the Writer went on", beyondRow).ok);
  EXPECT_EQ(Describe(Latest()), Describe(held));
  // A new block does not take a beyond row for an open block, and the rows say what was used.
  Add({8, 0x1067, 100});
  // The beyond rows: server id 0 and used equal to their span. 8192 is 0x2000 and 4196 is 0x1064.
  RawDb raw(File());
  EXPECT_EQ(raw.Texts("SELECT state || ' ' || server_id || ' ' || first_value || '+' || span || ' used ' || used ||"
                      " ' ' || note FROM blocks WHERE state = 'beyond' ORDER BY id"),
            (std::vector<std::string>{"beyond 0 8192+5 used 5 the Writer went on",
                                      "beyond 0 4196+3 used 3 the Writer went on"}));
}

TEST_F(BlocksTest, BlocksReachTheOutboxOnceTheStationQueues) {
  // Nothing is queued until StartQueueing, even though the block was added and marked.
  LedgerOutbox* outbox = ledger->Outbox();
  ASSERT_NE(outbox, nullptr);
  const HeldBlock first = Add({7, 0x1000, 100});
  ASSERT_TRUE(blocks->MarkUsed(first.localId, 3).ok);
  std::int64_t queued = -1;
  ASSERT_TRUE(outbox->QueuedCount(queued).ok);
  EXPECT_EQ(queued, 0);

  // Starting puts a snapshot of the existing rows in the queue; after that, every write to the
  // blocks table queues a row.
  ASSERT_TRUE(outbox->StartQueueing().ok);
  ASSERT_TRUE(blocks->MarkUsed(first.localId, 7).ok);
  ASSERT_TRUE(blocks->RecordBeyond(kSeries, 0x2000, 2, "the Writer went on", beyondRow).ok);
  // Adding the second block first closes the first one as used to its end, so that change is
  // queued before the new block's row.
  const HeldBlock second = Add({8, 0x1064, 50});
  ASSERT_TRUE(blocks->ReturnBlock(second.localId, 4, "job ended").ok);

  std::vector<OutboxRow> rows;
  ASSERT_TRUE(outbox->ReadQueued(100, rows).ok);
  struct Expected {
    const char* table;
    std::int64_t rowId;
    std::vector<std::string> fields;
  };
  // In order: the first block's snapshot (used 3), the mark to 7, the beyond row, the first block
  // closed as used, the second block added, then returned with 4.
  const Expected expected[] = {
      // The record so far, then every write in its order.
      {"blocks", first.localId,
       {R"("series":"remote-433")", R"("server_id":7)", R"("first_value":4096)", R"("span":100)", R"("used":3)",
        R"("state":"open")"}},
      {"blocks", first.localId, {R"("used":7)", R"("state":"open")"}},
      {"blocks", first.localId + 1, {R"("first_value":8192)", R"("used":2)", R"("state":"beyond")",
                                     R"("note":"the Writer went on")"}},
      {"blocks", first.localId, {R"("used":100)", R"("state":"used")"}},
      {"blocks", second.localId, {R"("server_id":8)", R"("used":0)", R"("state":"open")"}},
      {"blocks", second.localId, {R"("used":4)", R"("state":"returned")", R"("note":"job ended")"}},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].row);
    EXPECT_EQ(rows[i].table, expected[i].table);
    EXPECT_EQ(rows[i].rowId, expected[i].rowId);
    // Each expected field is looked for as a substring of the row's JSON text, so field order and
    // any other fields do not matter.
    for (const std::string& field : expected[i].fields) EXPECT_NE(rows[i].row.find(field), std::string::npos) << field;
    if (i > 0) {
      // Sequence numbers rise strictly, in the order the writes were made.
      EXPECT_LT(rows[i - 1].seq, rows[i].seq);
    }
  }
}

// --- the record's token ---

TEST_F(LedgerTest, TheRecordsTokenIsMadeOnceAndIsItsOwn) {
  // The token of the first record, compared later with the one another record makes.
  std::string token;
  {
    auto ledger = OpenOk();
    // Asking twice in one session gives the same token.
    ASSERT_TRUE(ledger->Blocks()->StationToken(token).ok);
    std::string again;
    ASSERT_TRUE(ledger->Blocks()->StationToken(again).ok);
    EXPECT_EQ(again, token);
  }
  // 32 lowercase hex characters.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  {
    // Reopening the same record gives the token it already holds.
    auto ledger = OpenOk();
    std::string reopened;
    ASSERT_TRUE(ledger->Blocks()->StationToken(reopened).ok);
    EXPECT_EQ(reopened, token);
  }
  // Another record, even of the same station name, has a token of its own.
  TempDir otherProgram;
  // A second program folder with the same station name, opened with the default VFS and no machine
  // id.
  OpenedLedger other = OpenSqliteLedger(otherProgram.path(), clock, LedgerOptions{.station = "BENCH-1", .busyTimeoutMs = 2000, .vfsName = {}, .machineId = {}, .owner = {}, .ownerHeld = {}});
  ASSERT_TRUE(other.status.ok) << other.status.error;
  std::string otherToken;
  ASSERT_TRUE(other.ledger->Blocks()->StationToken(otherToken).ok);
  EXPECT_TRUE(std::regex_match(otherToken, std::regex("[0-9a-f]{32}"))) << otherToken;
  // Its token differs from the first record's.
  EXPECT_NE(otherToken, token);
}

// --- a record copied from another PC or folder ---

// The key the record keeps of its own file: its absolute path, as a rolling INI's is kept.
using testing::PathKeyOf;

class CopiedRecordTest : public LedgerTest {
 protected:
  // The program folder copied elsewhere, as `cp -a` copies it (the record's logs folded in
  // first: the copy is of a closed program).
  fs::path CopyProgramFolder() {
    // fs::copy with recursive copies every file of the program folder, the record included. The
    // target name contains a space.
    const fs::path target = copies.path() / "Copied station";
    fs::copy(program.path(), target, fs::copy_options::recursive);
    return target;
  }
  // Opens the record in `folder` as if on `machine`, with the default VFS and a 2-second busy
  // timeout.
  OpenedLedger OpenAt(const fs::path& folder, const std::string& machine = kHereMachine) {
    return OpenSqliteLedger(folder, clock, LedgerOptions{.station = "BENCH-1", .busyTimeoutMs = 2000, .vfsName = {},
                                                         .machineId = machine, .owner = {}, .ownerHeld = {}});
  }
  std::string HomeOf(const fs::path& folder) {
    // The record's home as the file holds it: the machine id, a space, then the record's path key.
    RawDb raw(folder / kLedgerFolder / kLedgerFileName);
    return raw.Text("SELECT machine_id || ' ' || record_path FROM outbox_state");
  }
  std::string TokenOf(const fs::path& folder) {
    RawDb raw(folder / kLedgerFolder / kLedgerFileName);
    // The token stored in the record, read without opening a ledger.
    return raw.Text("SELECT station_token FROM outbox_state");
  }

  TempDir copies;
};

TEST_F(CopiedRecordTest, ARecordMadeHereKeepsThisMachineAndItsPathAsItsHome) {
  {
    // A record made here is at home, so there is nothing to report as a copy.
    OpenedLedger opened = Open();
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    EXPECT_EQ(opened.copiedFrom, "");
  }
  // Its home is this machine plus the key of the record's own path.
  EXPECT_EQ(HomeOf(program.path()), std::string(kHereMachine) + " " + PathKeyOf(File()));
  // Opened again here, by another spelling of the same folder too, it is at home.
  OpenedLedger again = OpenSqliteLedger(program.path() / "images" / "..", clock,
                                        LedgerOptions{.station = "BENCH-1", .busyTimeoutMs = 2000, .vfsName = {},
                                                      .machineId = kHereMachine, .owner = {}, .ownerHeld = {}});
  // The folder is spelled through "images/..", and the record is still found at home, so the path
  // key does not depend on the spelling.
  ASSERT_TRUE(again.status.ok) << again.status.error;
  EXPECT_EQ(again.copiedFrom, "");
  const JobId job = StartJob(*again.ledger, Job());
  // At home, the record issues as usual.
  EXPECT_EQ(Chip(*again.ledger, job, Value(0x1000), Outcome::Pass), "00001000");
}

TEST_F(CopiedRecordTest, ACopyOpensForItsHistoryButIssuesAndSendsNothing) {
  JobId job = 0;
  {
    auto original = OpenOk();
    job = StartJob(*original, Job());
    Chip(*original, job, Value(0x1000), Outcome::Pass);
    Chip(*original, job, Value(0x1001), Outcome::Fail);
  }
  // The copy is taken after the original is closed, so its record holds both chips.
  const fs::path copy = CopyProgramFolder();
  OpenedLedger opened = OpenAt(copy);
  ASSERT_TRUE(opened.status.ok) << opened.status.error;
  // The stored machine id is shortened to its first 8 characters plus "...", followed by the
  // original's path key.
  const std::string where = fmt::format("made on machine 01234567... at {}", PathKeyOf(File()));
  EXPECT_EQ(opened.copiedFrom, where);
  ProductionLedger& ledger = *opened.ledger;

  // A copy issues nothing and makes no action row.
  const IssuedSerial refused = ledger.IssueSerial(job, ActionKind::AutoProgram, Value(0x1002));
  EXPECT_FALSE(refused.status.ok);
  EXPECT_EQ(refused.status.error,
            fmt::format("the production record is a copy ({}): it issues no value until it is adopted as a new station",
                        where));
  EXPECT_EQ(refused.action, 0);
  std::string token;
  // The token and the outbox refuse with the same message as the refused issue.
  EXPECT_EQ(ledger.Blocks()->StationToken(token).error, refused.status.error);
  EXPECT_EQ(ledger.Outbox()->Token(token).error, refused.status.error);
  // Nothing was written for the refused value.
  {
    RawDb raw(copy / kLedgerFolder / kLedgerFileName);
    // Still the two serials of the original's two chips.
    EXPECT_EQ(raw.Text("SELECT count(*) FROM serials"), "2");
  }
  // The history reads as it was.
  CounterSet counters;
  // The history reads as in the original: two done, one passed, and three export lines.
  ASSERT_TRUE(ledger.ReadCounters(job, counters).ok);
  EXPECT_EQ(counters.job.done, 2);
  EXPECT_EQ(counters.job.passed, 1);
  EXPECT_EQ(Lines(Export(ledger)).size(), 3U);
  // The home stays the original's: a second open is a copy still, and the original is at home.
  EXPECT_EQ(HomeOf(copy), std::string(kHereMachine) + " " + PathKeyOf(File()));
  // The open writes nothing to the copy's home, so a second open of the copy is still a copy.
  opened.ledger.reset();
  EXPECT_EQ(OpenAt(copy).copiedFrom, where);
  // The original is untouched: it is at home and issues the next free value, 1002.
  OpenedLedger original = OpenAt(program.path());
  EXPECT_EQ(original.copiedFrom, "");
  EXPECT_EQ(Chip(*original.ledger, job, Value(0x1002), Outcome::Pass), "00001002");
}

TEST_F(CopiedRecordTest, TheMachineAndThePathBothDecide) {
  struct Case {
    const char* name;
    std::string storedMachine;  // as the record keeps it
    bool storedHere;            // whether the record keeps this path
    std::string machine;        // the machine that opens it
    std::string copiedFrom;     // "": at home; else the words, with <path> for the stored path
    std::string homeAfter;      // the machine stored after the open
  };
  const std::string other = "fedcba9876543210fedcba9876543210";
  // A machine id that differs, or a path that differs, makes a copy. A short id is shown whole. An
  // empty stored id is judged by the path alone: on the same path this machine becomes the home;
  // on another path the home keeps no machine.
  const Case cases[] = {
      {"same machine and path", kHereMachine, true, kHereMachine, "", kHereMachine},
      {"another machine", kHereMachine, true, other, "made on machine 01234567... at <path>", kHereMachine},
      {"another path", kHereMachine, false, kHereMachine, "made on machine 01234567... at <path>", kHereMachine},
      {"a short machine id is shown whole", "pc-7", true, kHereMachine, "made on machine pc-7 at <path>", "pc-7"},
      // A machine of no known identity is judged by the path, and this one becomes the home.
      {"unknown machine, same path", "", true, kHereMachine, "", kHereMachine},
      {"unknown machine, another path", "", false, kHereMachine, "made at <path>", ""},
  };
  // A path key that is not this record's, used by the "another path" cases.
  const std::string oldPath = PathKeyOf(copies.path() / "old" / kLedgerFolder / kLedgerFileName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes the record's folder and opens again, so every case starts from a new
    // record.
    fs::remove_all(program.path() / kLedgerFolder);
    ASSERT_TRUE(Open().status.ok);
    const std::string storedPath = c.storedHere ? PathKeyOf(File()) : oldPath;
    {
      RawDb raw(File());
      // Overwrites the stored home behind the ledger's back; the id and the path key are put in
      // single-quoted SQL literals.
      const std::string set = fmt::format("UPDATE outbox_state SET machine_id = '{}', record_path = '{}'",
                                          c.storedMachine, storedPath);
      ASSERT_EQ(raw.Exec(set.c_str()), SQLITE_OK);
    }
    // Opens as `c.machine`, leaving the station name empty.
    OpenedLedger opened = Open(LedgerOptions{.station = {}, .busyTimeoutMs = 2000, .vfsName = {}, .machineId = c.machine, .owner = {}, .ownerHeld = {}});
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    std::string expected = c.copiedFrom;
    // The first "<path>" (6 characters) is replaced with the path the record stores.
    if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, storedPath);
    EXPECT_EQ(opened.copiedFrom, expected);
    opened.ledger.reset();
    // The home after the close: the stored path is kept in every case, and the machine is what the
    // case expects.
    EXPECT_EQ(HomeOf(program.path()), c.homeAfter + " " + storedPath);
  }
}

TEST_F(CopiedRecordTest, AnAdoptedCopyIsANewStationThatNeverGivesTheOriginalsValues) {
  JobId job = 0;
  // `open` is the block the original still holds open; `used` is written by three AddBlock calls
  // and is not read afterwards.
  HeldBlock open;
  HeldBlock used;
  {
    auto original = OpenOk();
    job = StartJob(*original, Job());
    // The original queues, so its rows are in the outbox when the folder is copied.
    ASSERT_TRUE(original->Outbox()->StartQueueing().ok);
    Chip(*original, job, Value(0x1000), Outcome::Pass);
    // Block 7 has a span of 4; adding block 9 of the same series closes it as used to its end.
    ASSERT_TRUE(original->Blocks()->AddBlock(kSeries, {7, 0x1000, 4}, used).ok);
    ASSERT_TRUE(original->Blocks()->AddBlock(kSeries, {9, 0x2000, 100}, open).ok);
    ASSERT_TRUE(original->Blocks()->MarkUsed(open.localId, 3).ok);
    // An open block of another series, which adoption must return as well.
    ASSERT_TRUE(original->Blocks()->AddBlock("other-series", {11, 0x5000, 10}, used).ok);
  }
  const std::string originalToken = TokenOf(program.path());
  const fs::path copy = CopyProgramFolder();
  // Opened on another machine, the copy is a copy and still holds the original's queued rows.
  OpenedLedger opened = OpenAt(copy, "fedcba9876543210fedcba9876543210");
  ASSERT_FALSE(opened.copiedFrom.empty());
  ProductionLedger& ledger = *opened.ledger;
  std::int64_t queued = 0;
  ASSERT_TRUE(ledger.Outbox()->QueuedCount(queued).ok);
  ASSERT_GT(queued, 0);

  // Adopting gives it a new token, an empty queue, the new station name (also written to the
  // settings file) and this machine and path as its home.
  const LedgerStatus adopted = ledger.Adopt("BENCH-2");
  ASSERT_TRUE(adopted.ok) << adopted.error;
  std::string token;
  ASSERT_TRUE(ledger.Blocks()->StationToken(token).ok);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_NE(token, originalToken);
  ASSERT_TRUE(ledger.Outbox()->QueuedCount(queued).ok);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(ledger.Outbox()->Station(), "BENCH-2");
  // The station name is stored in the copy's settings file, under the settings section and key.
  EXPECT_EQ(platform::ReadProfileString(copy / kLedgerFolder / kStationSettingsFileName, kStationSection, kStationKey),
            std::optional<std::string>("BENCH-2"));
  EXPECT_EQ(HomeOf(copy), "fedcba9876543210fedcba9876543210 " + PathKeyOf(copy / kLedgerFolder / kLedgerFileName));
  {
    // Every open block, of any series, is the original's: returned with what it had used.
    RawDb raw(copy / kLedgerFolder / kLedgerFileName);
    // Block 7 stays used. Blocks 9 and 11, both open, are returned with what they had used and a
    // note saying whose they were.
    EXPECT_EQ(raw.Texts("SELECT series || ' ' || server_id || ' ' || state || ' ' || used || ' ' || note FROM blocks"
                        " ORDER BY id"),
              (std::vector<std::string>{"remote-433 7 used 4 ",
                                        "remote-433 9 returned 3 held by the station this record was copied from",
                                        "other-series 11 returned 0 held by the station this record was copied from"}));
  }
  // No block of the series is open: the station needs one of its own before a series value.
  std::optional<HeldBlock> latest;
  // The series' latest block is now a returned one, so the station must add a block of its own
  // before it issues series values.
  ASSERT_TRUE(ledger.Blocks()->LatestBlock(kSeries, latest).ok);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->state, BlockState::Returned);

  // It issues again, never a value the original had taken; the old rows stay as history.
  const IssuedSerial next = ledger.IssueSerial(job, ActionKind::AutoProgram, Value(0x1000));
  // The original's passed 1000 is still on record, so the adopted copy issues 1001.
  ASSERT_TRUE(next.status.ok) << next.status.error;
  EXPECT_EQ(next.value.digits, "00001001");
  ASSERT_TRUE(ledger.FinishAction(next.action, Outcome::Pass, "Auto Program OK", 1200).ok);
  CounterSet counters;
  ASSERT_TRUE(ledger.ReadCounters(job, counters).ok);
  // Both passes count, the original's chip and the new one.
  EXPECT_EQ(counters.job.passed, 2);
  // From now on it queues its own rows.
  ASSERT_TRUE(ledger.Outbox()->QueuedCount(queued).ok);
  // The new chip's rows are queued, 4 of them, in a queue that was empty after the adoption.
  EXPECT_EQ(queued, 4);

  // A second adoption, or the next open, finds it at home.
  EXPECT_TRUE(ledger.Adopt("BENCH-3").ok);
  // The second adoption succeeds but changes nothing: the station name and the token stay those of
  // the first adoption.
  EXPECT_EQ(ledger.Outbox()->Station(), "BENCH-2");
  std::string same;
  ASSERT_TRUE(ledger.Blocks()->StationToken(same).ok);
  EXPECT_EQ(same, token);
  opened.ledger.reset();
  // The next open on the same machine finds the adopted copy at home.
  OpenedLedger reopened = OpenAt(copy, "fedcba9876543210fedcba9876543210");
  ASSERT_TRUE(reopened.status.ok) << reopened.status.error;
  EXPECT_EQ(reopened.copiedFrom, "");
  // The original is untouched.
  EXPECT_EQ(TokenOf(program.path()), originalToken);
  // Opened at its own path, the original is still at home.
  EXPECT_EQ(OpenAt(program.path()).copiedFrom, "");
}

TEST_F(CopiedRecordTest, AStationNameThatCannotBeStoredLeavesTheCopyAsItWas) {
  { auto original = OpenOk(); }
  // The token before the copy is made.
  const std::string originalToken = TokenOf(program.path());
  const fs::path copy = CopyProgramFolder();
  OpenedLedger opened = OpenAt(copy, "fedcba9876543210fedcba9876543210");
  ASSERT_FALSE(opened.copiedFrom.empty());
  // A station name with a line break cannot be written to the settings file, so the adoption fails
  // with that file's path.
  const LedgerStatus refused = opened.ledger->Adopt("BENCH\n2");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, fmt::format("the station name cannot be stored in {}",
                                       (copy / kLedgerFolder / kStationSettingsFileName).string()));
  // The copy keeps the original's token: nothing of the adoption was stored.
  EXPECT_EQ(TokenOf(copy), originalToken);
  std::string token;
  // It is still a copy, so the token is still refused.
  EXPECT_FALSE(opened.ledger->Blocks()->StationToken(token).ok);
}

// --- records of an older layout ---

// The tables of the first layout: those of a record made now but the ones that came later.

class OlderRecordTest : public LedgerTest {
 protected:
  // Makes File() a record of layout `version`, made by the layout steps of the program's history
  // as the program of that version made it, holding `rows`.
  void WriteLayout(int version, const std::string& rows) {
    // RawDb creates the file but not its folder.
    fs::create_directories(File().parent_path());
    RawDb raw(File());
    // Runs the layout steps 0 to version - 1, the record's history up to that layout.
    for (int step = 0; step < version; ++step) {
      const std::string sql = RecordLayoutStep(step);
      ASSERT_EQ(raw.Exec(sql.c_str()), SQLITE_OK) << sql;
    }
    // Marks the file with this program's application id and the chosen version, as that version of
    // the program would.
    const std::string mark =
        fmt::format("PRAGMA application_id={}; PRAGMA user_version={};", kLedgerApplicationId, version);
    ASSERT_EQ(raw.Exec(mark.c_str()), SQLITE_OK);
    // The rows use that layout's own columns; most INSERTs here give their values by position, so
    // they must match that layout exactly.
    ASSERT_EQ(raw.Exec(rows.c_str()), SQLITE_OK) << rows;
  }
  // A record of the first layout holding `rows`.
  void WriteVersion1(const std::string& rows) { WriteLayout(1, rows); }

  // The key the record knows the fixture's INI by.
  std::string IniKeyOfFixture() const { return PathKeyOf(ini); }

  // Makes File() a record of the third layout, holding a job and a passed chip.
  void WriteVersion3() {
    // The value key of 0FFF, which the serials row stores next to its digits.
    const std::string key = MakeSerialValue(Value(0x0FFF), kShape).key;
    // A job, its passed action with 0FFF, that value's serial row and the day's tally, all in the
    // third layout's columns.
    WriteLayout(3, fmt::format(
        "INSERT INTO jobs VALUES(1, '2026-12-05T09:00:00.000+00:00', '2026-12-05T09:00:00.000Z', 'BENCH-1',"
        " 'VX3P1040', '/images/PART.VX3', '1A2B', '00FF', 0, '0100', '0102', '{0}', 33, 2, 1, 0, '00000001',"
        " '00000FFF', '');"
        "INSERT INTO actions VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05',"
        " 'Auto Program', 1, 'pass', 0, 'Auto Program OK', '00000FFF', 1500);"
        "INSERT INTO serials VALUES(1, '{0}', '00000FFF', '{1}', 'passed', 1, 1);"
        "INSERT INTO tallies VALUES(1, '2026-12-05', 1, 1, 0);",
        IniKeyOfFixture(), key));
  }

  // The layout version and whether the record queues, read straight from the file; for example, "N
  // queueing 0".
  std::string Layout() {
    RawDb raw(File());
    return raw.Text("PRAGMA user_version") + " queueing " + raw.Text("SELECT queueing FROM outbox_state");
  }
};

TEST_F(OlderRecordTest, AVersion1RecordIsUpgradedWithItsRowsKept) {
  // The value key of 1000, stored in the old serials row.
  const std::string key = MakeSerialValue(Value(0x1000), kShape).key;
  // One job of station BENCH-OLD on the fixture's INI, with a passed chip at 1000, its serial and
  // the day's tally.
  WriteVersion1(fmt::format(
      "INSERT INTO jobs VALUES(1, '2026-12-05T09:00:00.000+00:00', '2026-12-05T09:00:00.000Z', 'BENCH-OLD',"
      " 'VX3P1040', '/images/PART.VX3', '1A2B', '00FF', 0, '0100', '0102', '{0}', 33, 2, 1, 0, '00000001',"
      " '00001000', '');"
      "INSERT INTO actions VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05',"
      " 'Auto Program', 1, 'pass', 0, 'Auto Program OK', '00001000', 1500);"
      "INSERT INTO serials VALUES(1, '{0}', '00001000', '{1}', 'passed', 1, 1);"
      "INSERT INTO tallies VALUES(1, '2026-12-05', 1, 1, 0);",
      IniKeyOfFixture(), key));

  // Opening upgrades the file to the current version. It does not queue, since the old station
  // never joined a series, and it now has a token.
  auto ledger = OpenOk();
  ASSERT_TRUE(ledger);
  EXPECT_EQ(Layout(), fmt::format("{} queueing 0", kLedgerSchemaVersion));
  std::string token;
  ASSERT_TRUE(ledger->Blocks()->StationToken(token).ok);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;

  // The old rows are read as they were.
  CounterSet counters;
  // Counters, the highest value and the export all read from the old rows.
  ASSERT_TRUE(ledger->ReadCounters(1, counters).ok);
  EXPECT_EQ(counters.job.done, 1);
  EXPECT_EQ(counters.job.passed, 1);
  EXPECT_EQ(counters.job.lastSerial, "00001000");
  EXPECT_EQ(counters.today.passed, 1);
  std::optional<SerialValue> highest;
  ASSERT_TRUE(ledger->HighestIssued(ini, highest).ok);
  ASSERT_TRUE(highest.has_value());
  EXPECT_EQ(highest->digits, "00001000");
  const std::vector<std::string> lines = Lines(Export(*ledger));
  ASSERT_EQ(lines.size(), 2U);
  // The old action comes out exactly as written, its times included.
  EXPECT_EQ(lines[1],
            "1,2026-12-05T09:00:01.000+00:00,2026-12-05T09:00:01.000Z,BENCH-OLD,1,VX3P1040,/images/PART.VX3,"
            "Auto Program,pass,00001000,1500,Auto Program OK");
  // The old passed value is never given again, and the new rows are not queued: the station
  // has not joined a series.
  const IssuedSerial next = ledger->IssueSerial(1, ActionKind::AutoProgram, Value(0x1000));
  ASSERT_TRUE(next.status.ok) << next.status.error;
  // The old passed 1000 is skipped, so the new chip gets 1001.
  EXPECT_EQ(next.value.digits, "00001001");
  ASSERT_EQ(next.skipped.size(), 1U);
  ASSERT_TRUE(ledger->FinishAction(next.action, Outcome::Pass, "Auto Program OK", 1200).ok);
  std::int64_t queued = -1;
  // Nothing is queued after the chip, because queueing has not been started.
  ASSERT_TRUE(ledger->Outbox()->QueuedCount(queued).ok);
  EXPECT_EQ(queued, 0);

  // Joining later queues the old rows with the new, and blocks can be held.
  HeldBlock held;
  // A block is added before queueing starts, so it reaches the queue only through the snapshot.
  ASSERT_TRUE(ledger->Blocks()->AddBlock(kSeries, {7, 0x2000, 100}, held).ok);
  ASSERT_TRUE(ledger->Outbox()->StartQueueing().ok);
  std::vector<OutboxRow> rows;
  ASSERT_TRUE(ledger->Outbox()->ReadQueued(100, rows).ok);
  std::vector<std::string> tables;
  for (const OutboxRow& row : rows) tables.push_back(fmt::format("{}:{}", row.table, row.rowId));
  // The snapshot goes table by table in id order, the old rows and the new chip's together, with
  // the block last.
  EXPECT_EQ(tables, (std::vector<std::string>{"jobs:1", "actions:1", "actions:2", "serials:1", "serials:2", "blocks:1"}));
}

TEST_F(OlderRecordTest, AVersion2RecordKeepsItsOutboxAndGetsAToken) {
  // A station of the second layout that had joined a series: its rows queued by that layout's
  // triggers, a block held.
  const std::string key = MakeSerialValue(Value(0x1000), kShape).key;
  // queueing is set to 1 first, so the second layout's triggers queue the rows inserted after it.
  WriteLayout(2, fmt::format(
      "UPDATE outbox_state SET queueing = 1;"
      "INSERT INTO jobs VALUES(1, '2026-12-05T09:00:00.000+00:00', '2026-12-05T09:00:00.000Z', 'BENCH-1',"
      " 'VX3P1040', '/images/PART.VX3', '1A2B', '00FF', 0, '0100', '0102', '{0}', 33, 2, 1, 0, '00000001',"
      " '00001000', '');"
      "INSERT INTO actions VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05',"
      " 'Auto Program', 1, 'pass', 0, 'Auto Program OK', '00001000', 1500);"
      "INSERT INTO serials VALUES(1, '{0}', '00001000', '{1}', 'passed', 1, 1);"
      "INSERT INTO tallies VALUES(1, '2026-12-05', 1, 1, 0);"
      "INSERT INTO blocks(id, time_local, series, server_id, first_value, span, used, state)"
      " VALUES(1, '2026-12-05T09:00:02.000+00:00', '{2}', 7, 8192, 100, 0, 'open');",
      IniKeyOfFixture(), key, kSeries));
  // The block inserted above: only its local id is compared below.
  const HeldBlock held{1, std::string(kSeries), {7, 0x2000, 100}, 0, BlockState::Open};
  std::int64_t queuedBefore = 0;
  {
    RawDb raw(File());
    // The queue as the second layout left it.
    queuedBefore = std::stoll(raw.Text("SELECT count(*) FROM outbox"));
    ASSERT_EQ(queuedBefore, 4);
  }
  auto ledger = OpenOk();
  ASSERT_TRUE(ledger);
  // The upgrade keeps the queueing flag and the queued rows, and gives the record a token.
  EXPECT_EQ(Layout(), fmt::format("{} queueing 1", kLedgerSchemaVersion));
  std::string token;
  ASSERT_TRUE(ledger->Blocks()->StationToken(token).ok);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  std::int64_t queued = 0;
  ASSERT_TRUE(ledger->Outbox()->QueuedCount(queued).ok);
  EXPECT_EQ(queued, queuedBefore);
  std::optional<HeldBlock> latest;
  // The open block from the old layout is still the series' latest.
  ASSERT_TRUE(ledger->Blocks()->LatestBlock(kSeries, latest).ok);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->localId, held.localId);
  // Still queueing: a new chip's rows (action and serial, issued and finished) join the outbox.
  Chip(*ledger, 1, Value(0x1000), Outcome::Pass);
  // One chip adds four queued rows, as the existing comment above it describes.
  ASSERT_TRUE(ledger->Outbox()->QueuedCount(queued).ok);
  EXPECT_EQ(queued, queuedBefore + 4);
  // The token is made once: the next open keeps it.
  ledger.reset();
  // The record is reopened on the same file.
  ledger = OpenOk();
  std::string again;
  ASSERT_TRUE(ledger->Blocks()->StationToken(again).ok);
  EXPECT_EQ(again, token);
}

TEST_F(OlderRecordTest, AVersion3RecordTakesThisMachineAndPathAsItsHomeAtItsFirstOpen) {
  // A third-layout record has a token column already, so the token can be read before the first
  // open.
  WriteVersion3();
  {
    RawDb raw(File());
    ASSERT_EQ(raw.Text("PRAGMA user_version"), "3");
  }
  const std::string token = [this] {
    RawDb raw(File());
    return raw.Text("SELECT station_token FROM outbox_state");
  }();
  {
    OpenedLedger opened = Open();
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    // Its first open counts as at home, although the record stores no home yet.
    EXPECT_EQ(opened.copiedFrom, "");
    // Issuing is allowed, so the open did not treat the record as a copy.
    const IssuedSerial issued = opened.ledger->IssueSerial(1, ActionKind::AutoProgram, Value(0x1000));
    EXPECT_TRUE(issued.status.ok) << issued.status.error;
  }
  RawDb raw(File());
  // The open upgraded the file, stored this machine and path as the home, and kept the token.
  EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
  EXPECT_EQ(raw.Text("SELECT machine_id || ' ' || record_path || ' ' || station_token FROM outbox_state"),
            std::string(kHereMachine) + " " + PathKeyOf(File()) + " " + token);
  // Its home is kept from then on: another machine finds a copy.
  OpenedLedger elsewhere =
      Open(LedgerOptions{.station = {}, .busyTimeoutMs = 2000, .vfsName = {}, .machineId = "another-machine", .owner = {}, .ownerHeld = {}});
  // Opened as another machine, the record is now a copy, made on this machine at its path.
  EXPECT_EQ(elsewhere.copiedFrom, fmt::format("made on machine 01234567... at {}", PathKeyOf(File())));
}

// A record of layout 4 (stand-alone runs on record) takes the actions that reached no chip: its
// rows, their queueing for the server and its uniqueness of passed values are all as they were.
TEST_F(OlderRecordTest, AVersion4RecordKeepsItsRowsAndTakesActionsThatReachedNoChip) {
  // The value key of 0FFF.
  const std::string key = MakeSerialValue(Value(0x0FFF), kShape).key;
  // A fourth-layout record with columns named, an action that carries an owner, and queueing on.
  WriteLayout(4, fmt::format(
      "INSERT INTO jobs(id, time_local, time_utc, station, device, image_path, checksum, secured_checksum, security,"
      " iap_version, driver_version, rolling_ini, rolling_address, rolling_length, rolling_low_first,"
      " rolling_byte_words, rolling_step, rolling_first, rolling_note) VALUES(1, '2026-12-05T09:00:00.000+00:00',"
      " '2026-12-05T09:00:00.000Z', 'BENCH-1', 'VX3P1040', '/images/PART.VX3', '1A2B', '00FF', 0, '0100', '0102',"
      " '{0}', 33, 2, 1, 0, '00000001', '00000FFF', '');"
      "INSERT INTO actions(id, job_id, time_local, time_utc, day, action, chip, result, open, message, rolling_value,"
      " duration_ms, owner) VALUES(1, 1, '2026-12-05T09:00:01.000+00:00', '2026-12-05T09:00:01.000Z', '2026-12-05',"
      " 'Auto Program', 1, 'pass', 0, 'Auto Program OK', '00000FFF', 1500, 'lock-a');"
      "INSERT INTO serials(id, ini, value, value_key, state, action_id, once) VALUES(1, '{0}', '00000FFF', '{1}',"
      " 'passed', 1, 1);"
      "INSERT INTO tallies(job_id, day, done, passed, failed) VALUES(1, '2026-12-05', 1, 1, 0);"
      "UPDATE outbox_state SET queueing = 1;",
      IniKeyOfFixture(), key));
  {
    OpenedLedger opened = Open();
    ASSERT_TRUE(opened.status.ok) << opened.status.error;
    // 0FFF is passed in the old rows, so asking for it gives 1000.
    const IssuedSerial issued = opened.ledger->IssueSerial(1, ActionKind::AutoProgram, Value(0x0FFF));
    ASSERT_TRUE(issued.status.ok) << issued.status.error;
    EXPECT_EQ(issued.value.digits, "00001000") << "the passed value stays taken";
    // The chip never reached the socket, so 1000 becomes unused rather than passed.
    ASSERT_TRUE(opened.ledger->FinishAction(issued.action, Outcome::NoChip, "No IC in socket !!", 30).ok);
  }
  RawDb raw(File());
  EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(kLedgerSchemaVersion));
  // The old row keeps its owner. The new one reads "no chip" and has an empty owner, because the
  // fixture's options set none.
  EXPECT_EQ(raw.Text("SELECT group_concat(id || ':' || result || ':' || owner, ' ') FROM actions"),
            "1:pass:lock-a 2:no chip:");
  // The new action's value is stored as unused, next to the old passed one.
  EXPECT_EQ(raw.Text("SELECT group_concat(value || ':' || state, ' ') FROM serials"),
            "00000FFF:passed 00001000:unused");
  // The rows written since the upgrade went to the outbox (with their hashes: the chain queues
  // them now).
  EXPECT_EQ(raw.Text("SELECT json_extract(row, '$.result') FROM outbox WHERE table_name = 'actions'"
                     " ORDER BY seq DESC LIMIT 1"),
            "no chip");
  // The newest queued serials row is the one with state unused.
  EXPECT_EQ(raw.Text("SELECT json_extract(row, '$.state') FROM outbox WHERE table_name = 'serials'"
                     " ORDER BY seq DESC LIMIT 1"),
            "unused");
  // foreign_key_check returns no rows, which Text reports as "".
  EXPECT_EQ(raw.Text("PRAGMA foreign_key_check"), "");
}

}  // namespace
}  // namespace vx3::ledger
