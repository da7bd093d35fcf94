// A station of a shared series through the program's own commands against the simulated Writer
// and the tests' own serial server: blocks before the chip that would pass their end, a server
// that goes away and comes back, values the Writer used on its own past the block, values given
// back, a station name taken, and a password that never shows.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/main_presenter.h"
#include "ledger/series_server.h"
#include "platform/ini_profile.h"
#include "support/chips_file.h"
#include "support/fake_clock.h"
#include "support/fake_view.h"
#include "support/image_builder.h"
#include "support/pg_series_database.h"
#include "support/pg_test_server.h"
#include "support/record_query.h"
#include "support/temp_dir.h"
#include "support/test_ledger.h"
#include "ui_text/message_box.h"

namespace vx3::app {
namespace {

namespace fs = std::filesystem;

// Drives one station of a shared serial series through MainPresenter's own load and Auto Program
// commands, against a simulated Writer that records each programmed chip in a chips file and a
// PostgreSQL test server shared by all tests. SeriesStationTest builds a fresh program folder, a
// per-test series database and the series settings file, then starts the presenter, so each test
// body begins ready for Load. Most tests check three places that must agree: the view's status and
// series line, the station's local production.db, and the server's tables read through the admin
// connection. Tests that stop the shared server rely on TearDown to start it again.
// SeriesLoginTest adds a password-only role so that refused logins and password files can be
// tried.
const fs::path kShippedProgramDir = VX3WT_PROGRAM_DIR;
// Every expected status line spells this out as "Series remote-433", so a change here means
// changing those strings too.
constexpr std::string_view kSeries = "remote-433";
// Settings writes this into the Server= line; ThePasswordOfTheConnectionNeverShows then searches
// the view, the log folder and the server's rows for this exact text.
constexpr std::string_view kPassword = "s3cret-pw";
// Compared whole with EXPECT_EQ, so any other status line shown with the refusal would fail the
// test.
constexpr std::string_view kUnreachableLine =
    "Err: The serial server cannot be reached: no values left in this station's block\r\n";

using testing::ChipLine;
using testing::ChipsFile;
using testing::PgTestServer;

// The first column of each row of a query on the server.
std::vector<std::string> ServerQuery(const std::string& connection, const std::string& sql) {
  // A fresh connection on every call, so a query still works after a test stopped and restarted
  // the shared server.
  PGconn* conn = PQconnectdb(connection.c_str());
  std::vector<std::string> rows;
  PGresult* result = PQexec(conn, sql.c_str());
  // Each row becomes its columns joined by '|', e.g. a row (4096, used) gives "4096|used"; a
  // single-column query gives the bare value.
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(result); ++row) {
      std::string line;
      for (int column = 0; column < PQnfields(result); ++column) {
        if (column > 0) line += '|';
        line += PQgetvalue(result, row, column);
      }
      rows.push_back(line);
    }
  } else {
    // A failed query yields one "bad query: " row instead of throwing, so the mismatch and the
    // server's message show in the failing assertion.
    rows.push_back(std::string("bad query: ") + PQerrorMessage(conn));
  }
  PQclear(result);
  PQfinish(conn);
  return rows;
}

// Reads the station's own SQLite record, where ServerQuery reads the shared server; tests compare
// both to see the two records agree.
std::vector<std::string> RecordQuery(const fs::path& db, const std::string& sql) {
  return testing::RecordRows(db, sql);
}

// Fixture for one station named bench-1 with blocks of five values, started and ready for Load
// before each test body.
class SeriesStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgTestServer& server = PgTestServer::Shared();
    // Skips rather than fails where the environment has no test server, passing on the reason it
    // gave.
    if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
    // An earlier test may have left the server stopped; Start brings it back.
    ASSERT_TRUE(server.running() || server.Start());
    // Each test gets its own series database named after the test, lower-cased and cut to 60
    // characters, so blocks and stations of one test never show in another.
    std::string name = fmt::format("s_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const testing::SeriesDatabase database = testing::NewSeriesDatabase(server, name.substr(0, 60));
    // An empty station connection means the database could not be made; the error says why.
    ASSERT_FALSE(database.station.empty()) << database.error;
    admin_ = database.admin;
    connection_ = database.station;
    programDir_ = dir_.path() / "Writer station";
    MakeProgramFolder(programDir_, "bench-1");
    // The simulated Writer reads its settings from, and writes its chips file to, this folder;
    // SimSettings and Chips use the same path.
    testing::SetSimFolder(simDir_.path());
    // English text, so the status strings compared below match word for word.
    locale_.Set(platform::kLocaleEnglishUs);
    // Block size 5 makes each expected block span five values, e.g. 00001000 to 00001004.
    Settings(5);
    Start();
  }
  void TearDown() override {
    // A test may end with the server stopped; it must run again before Stop so the station can
    // give back its block and send its rows, and before the next SetUp.
    if (!PgTestServer::Shared().running()) PgTestServer::Shared().Start();
    Stop();
    testing::SetSimFolder("");
  }

  // Copies the shipped program's folders into a new folder and names the station in
  // production.ini; two folders given the same name stand for two stations claiming one name.
  static void MakeProgramFolder(const fs::path& folder, std::string_view station) {
    fs::create_directories(folder / "Writer_Log");
    for (const char* kit : {"language", "USE_DRV", "USE_INC2", "Symbol", "CPY", "USE_IAP", "DLL", "samples"}) {
      fs::copy(kShippedProgramDir / kit, folder / kit, fs::copy_options::recursive);
    }
    testing::WriteFileBytes(folder / "Writer_Log" / "production.ini", fmt::format("[Production]\nStation={}\n", station));
  }

  // The series' settings file beside the sample's rolling INI; the password is one the server
  // does not ask for (it trusts its socket), so that where it shows can be seen.
  void Settings(int blockSize) const {
    // Server= carries the station connection with password= appended, so the password goes
    // wherever the connection string goes.
    testing::WriteFileBytes(programDir_ / "samples" / "VX3P1020.SERIES.INI",
                            fmt::format("[Series]\nName={}\nServer={} password={}\nBlockSize={}\n", kSeries,
                                        connection_, kPassword, blockSize));
  }

  // `answers` are the operator's to the message boxes of the start.
  void Start(std::deque<int> answers = {}) {
    // A fresh context on each Start means a restart keeps nothing in memory; only production.db
    // and the server carry state across.
    context_ = std::make_unique<AppContext>(locale_, clock_);
    context_->ledgerOpener = testing::LedgerOpenerForTests();
    // The opener connects with whatever Server= line the settings file holds, so ServerSettings in
    // SeriesLoginTest changes the login used.
    context_->seriesOpener = [](const std::string& connection) { return ledger::OpenSeriesServer(connection); };
    context_->state.programPath = programDir_ / "vx3wt";
    context_->state.programDir = programDir_;
    context_->reporter.SetProgramDir(programDir_);
    view_ = std::make_unique<testing::FakeView>();
    // The message boxes of the start take these answers in order; the copied-station test passes
    // kNo, then kYes.
    view_->answers = std::move(answers);
    // The rolling dialog is accepted unchanged every time it opens.
    view_->rollingScript = [](rolling::RollingDialog&, testing::FakeView::RollingControls&) { return true; };
    presenter_ = std::make_unique<MainPresenter>(*context_, *view_);
    presenter_->OnInitWindow();
  }
  // The window closes, as the program does at its end: the block given back, the rows sent.
  void Stop() {
    // Closing the series with the context still alive gives back the held block and sends the
    // rows; the record notes "returned when the station closed". The presenter goes first because
    // it was built on the context and the view.
    if (context_) context_->series.Close(*context_, false);
    presenter_.reset();
    view_.reset();
    context_.reset();
  }

  // Clearing the status first makes Says see only this load's messages; the file dialog's answer
  // is queued before the command, and the wait keeps checks from running ahead of the Writer jobs.
  void Load() {
    view_->status.clear();
    view_->fileAnswers.push_back(programDir_ / "samples" / "VX3P1020.VX3");
    presenter_->OnOneKeyLoad();
    presenter_->WaitForWriterJobs();
  }
  // Returns the result the command left in the shared state once its Writer jobs are done.
  CommandResult AutoProgram() {
    view_->status.clear();
    presenter_->OnAutoProgram();
    presenter_->WaitForWriterJobs();
    return context_->state.lastResult.load();
  }
  void SimSettings(std::string_view text) const { testing::WriteFileBytes(simDir_.path() / "VX3USBOV3Wt.ini", text); }
  std::vector<ChipLine> Chips() const { return ChipsFile(simDir_.path()); }
  fs::path Db() const { return programDir_ / "Writer_Log" / "production.db"; }
  // A substring search in the status since the last Load or AutoProgram cleared it.
  bool Says(std::string_view text) const { return view_->status.find(text) != std::string::npos; }
  // Runs as admin_, which sees every station's rows.
  std::vector<std::string> Server(const std::string& sql) const { return ServerQuery(admin_, sql); }

  testing::TempDir dir_;
  testing::TempDir simDir_;
  fs::path programDir_;
  std::string admin_;       // the test's own look into the server
  std::string connection_;  // the stations' user
  platform::StandInThreadLocale locale_;
  testing::FakeClock clock_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<testing::FakeView> view_;
  std::unique_ptr<MainPresenter> presenter_;
};

TEST_F(SeriesStationTest, EveryChipGetsAValueOfTheStationsBlockAndANewBlockComesBeforeItsEnd) {
  Load();
  // The series starts at the INI's Count; the job's value is its first block's first value.
  EXPECT_TRUE(Says("Series remote-433: block 00001000 to 00001004 reserved on the serial server (5 values).\r\n"))
      << view_->status;
  EXPECT_EQ(view_->SeriesLine(), "Series remote-433: block 00001000 to 00001004, 5 values left");
  // Another bench takes the next values between this station's blocks.
  auto other = ledger::OpenSeriesServer(connection_);
  ASSERT_TRUE(other->ClaimStation("bench-2", "token-2"));
  ledger::ReservedBlock taken;
  // Twelve chips at five per block: five from the first block, five from the second, two from the
  // third, leaving three as the series line expects.
  for (int chip = 0; chip < 12; ++chip) {
    ASSERT_EQ(AutoProgram(), CommandResult::Ok) << chip << '\n' << view_->status;
    // After the third chip this station still has two values of its first block left and has
    // reserved nothing more, so bench-2's block begins right after it.
    if (chip == 2) {
      ASSERT_TRUE(other->ReserveBlock(std::string(kSeries), "bench-2", "r1", 5, 0, taken));
    }
  }
  // 0x1005 is 4101, the bench-2 row on the server below.
  ASSERT_EQ(taken.first, 0x1005);
  std::vector<std::string> values;
  for (const ChipLine& chip : Chips()) {
    EXPECT_EQ(chip.result, "PASS");
    values.push_back(chip.value);
  }
  // 1000..1004 (first block), 1005..1009 went to bench-2, then 100A..100E and 100F..1013.
  const std::vector<std::string> expected{"00001000", "00001001", "00001002", "00001003", "00001004", "0000100A",
                                          "0000100B", "0000100C", "0000100D", "0000100E", "0000100F", "00001010"};
  EXPECT_EQ(values, expected);
  EXPECT_EQ(view_->SeriesLine(), "Series remote-433: block 0000100F to 00001013, 3 values left");
  // The server keeps first_value in decimal: 4096 is 0x1000, so the rows are bench-1's three
  // blocks with bench-2's between the first two.
  EXPECT_EQ(Server("SELECT station || ' ' || first_value || '+' || span FROM series_blocks ORDER BY first_value"),
            (std::vector<std::string>{"bench-1 4096+5", "bench-2 4101+5", "bench-1 4106+5", "bench-1 4111+5"}));
  // The local record lists only this station's blocks; the last one is still open with 2 of 5
  // used.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, state, used FROM blocks ORDER BY id"),
            (std::vector<std::string>{"4096|used|5", "4106|used|5", "4111|open|2"}));
}

TEST_F(SeriesStationTest, AServerThatIsGoneStopsTheStationOnlyWhenItsBlockIsUsedAndItResumesWhenItIsBack) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // If an assertion ends the test while the server is stopped, TearDown starts it again.
  ASSERT_TRUE(PgTestServer::Shared().Stop());
  // The block holds three more values: the station goes on without the server.
  for (int chip = 0; chip < 3; ++chip) ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  EXPECT_EQ(view_->SeriesLine(), "Series remote-433: block 00001000 to 00001004, 0 values left");
  // The sixth chip finds no value left and no server to reserve from, so it is refused before the
  // Writer programs anything.
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_EQ(view_->status, kUnreachableLine);
  EXPECT_EQ(Chips().size(), 5U) << "no chip is touched without a value of the station's own";
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  // rfind with position 0 checks only the prefix; the reason inside the parentheses is not
  // compared.
  EXPECT_EQ(view_->SeriesLine().rfind("Series remote-433: no block held (the serial server cannot be reached", 0), 0U)
      << view_->SeriesLine();

  ASSERT_TRUE(PgTestServer::Shared().Start());
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  const std::vector<ChipLine> chips = Chips();
  ASSERT_EQ(chips.size(), 6U);
  // The new block starts at 0x1005, right after the first, since no other station reserved in
  // between.
  EXPECT_EQ(chips.back(), (ChipLine{"0x84", "00001005", "PASS"}));
  // No value appears on two passed chips, across the outage and the restart.
  EXPECT_TRUE(testing::TwiceAmongPassed(chips).empty());
  // The rows written while the server was gone reach it when it is back.
  Stop();
  // Stop sends the rows, so the server counts every passed chip of this station, those programmed
  // during the outage included.
  EXPECT_EQ(Server("SELECT count(*) FROM serials WHERE station = 'bench-1' AND state = 'passed'"),
            std::vector<std::string>{"6"});
}

// Block 1000-1004, chips 1000 and 1001, then the Writer programs eight chips on its own (1002 to
// 1009): three of the block, five past it. Whatever the next command, those values are used.
struct StandAloneCase {
  // Also the suffix of the test's name, through the instantiation's name generator.
  const char* name;
  bool loadNext;  // the next command is a load, not a chip
};

// Runs the stand-alone case once with a chip and once with a load as the command after the
// Writer's own run.
class SeriesStandAloneTest : public SeriesStationTest, public ::testing::WithParamInterface<StandAloneCase> {};

TEST_P(SeriesStandAloneTest, ValuesTheWriterUsedOnItsOwnAreUsedClaimedAndNeverGivenAgain) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // The simulated Writer programs eight chips on its own before the next command; with 1000 and
  // 1001 used, they take 1002 to 1009.
  SimSettings("[Writer]\nStandaloneChips=8\n");
  if (GetParam().loadNext) {
    Load();
    // The load must not give back 1002 to 1004 as unused, since the Writer used them, and its new
    // block skips 1005 to 1009.
    EXPECT_FALSE(Says("returned unused")) << view_->status;
    EXPECT_TRUE(Says("Series remote-433: block 0000100A to 0000100E reserved")) << view_->status;
  }
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  if (!GetParam().loadNext) {
    EXPECT_TRUE(Says("Values 00001002 to 00001009 (8 chips) were programmed by the Writer on its own (stand-alone): "
                     "on record as used, never given again.\r\n"))
        << view_->status;
    EXPECT_TRUE(Says("Series remote-433: values 00001005 to 00001009, used by the Writer on its own past this "
                     "station's block, are now this station's.\r\n"))
        << view_->status;
  }
  // The chip gets the Writer's own next value, in a block that starts there.
  EXPECT_EQ(Chips().back(), (ChipLine{"0x84", "0000100A", "PASS"}));
  EXPECT_TRUE(testing::TwiceAmongPassed(Chips()).empty());
  // 4101 with span 5 is 1005 to 1009, recorded as a block of the kind 'beyond' rather than an
  // ordinary one.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, span, state FROM blocks WHERE state = 'beyond'"),
            std::vector<std::string>{"4101|5|beyond"});
  // The first block counts all five values used, though the station programmed only two of them
  // itself.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, used FROM blocks WHERE first_value = 4096"),
            std::vector<std::string>{"4096|5"});
  // On the server the values past the block are this station's: no other station can get them.
  EXPECT_EQ(Server("SELECT station || ' ' || first_value || '+' || span || ' ' || kind FROM series_blocks"
                   " ORDER BY first_value"),
            (std::vector<std::string>{"bench-1 4096+5 block", "bench-1 4101+5 beyond", "bench-1 4106+5 block"}));
  auto other = ledger::OpenSeriesServer(connection_);
  ASSERT_TRUE(other->ClaimStation("bench-2", "token-2"));
  ledger::ReservedBlock next;
  ASSERT_TRUE(other->ReserveBlock(std::string(kSeries), "bench-2", "r1", 5, 0, next));
  // bench-2's next block starts at 0x100F, which is 4111, past bench-1's 4106+5, so none of the
  // stand-alone values can be handed to it.
  EXPECT_EQ(next.first, 0x100F);
}

INSTANTIATE_TEST_SUITE_P(NextCommands, SeriesStandAloneTest,
                         ::testing::Values(StandAloneCase{"AChip", false}, StandAloneCase{"ALoad", true}),
                         [](const ::testing::TestParamInfo<StandAloneCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SeriesStationTest, StandAloneValuesAnotherStationHoldsAreAConflictNamedOnce) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // Another bench holds the values right after this station's block.
  auto other = ledger::OpenSeriesServer(connection_);
  ASSERT_TRUE(other->ClaimStation("bench-2", "token-2"));
  ledger::ReservedBlock taken;
  // bench-2 now holds 1005 to 1009.
  ASSERT_TRUE(other->ReserveBlock(std::string(kSeries), "bench-2", "r1", 5, 0, taken));
  ASSERT_EQ(taken.first, 0x1005);
  // Off-line the Writer runs on into them: 1001 to 1006.
  SimSettings("[Writer]\nStandaloneChips=6\n");
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  EXPECT_TRUE(Says("Err: Values 00001005 to 00001006 used by the Writer of station bench-1 on its own are held by "
                   "station bench-2 too: duplicates on the line.\r\n"))
      << view_->status;
  // The chip gets a value past every block, and the conflict is counted where the operator looks.
  EXPECT_EQ(Chips().back(), (ChipLine{"0x84", "0000100A", "PASS"}));
  // Block 100A to 100E with one value used leaves four; the conflict count is part of the series
  // line.
  EXPECT_EQ(view_->SeriesLine(),
            "Series remote-433: block 0000100A to 0000100E, 4 values left, 1 conflicts with other stations");
  // 4101-4102 is 1005-1006, the two values both stations hold.
  EXPECT_EQ(Server("SELECT station || ' ' || other_station || ' ' || first_value || '-' || last_value FROM conflicts"),
            std::vector<std::string>{"bench-1 bench-2 4101-4102"});
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // The next chip repeats no conflict message: the conflict is named once.
  EXPECT_FALSE(Says("duplicates")) << view_->status;
}

TEST_F(SeriesStationTest, StandAloneValuesFoundWhileTheServerIsAwayAreClaimedWhenItIsBack) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  SimSettings("[Writer]\nStandaloneChips=6\n");  // 1001 to 1006: two past the block
  ASSERT_TRUE(PgTestServer::Shared().Stop());
  // The block is used up by 1001 to 1004 and the server is stopped, so the chip is refused while
  // the values past the block are kept on record.
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused) << view_->status;
  EXPECT_TRUE(Says("Series remote-433: values 00001005 to 00001006 used by the Writer on its own are on record; the "
                   "serial server is told when it answers.\r\n"))
      << view_->status;
  // Seven chips: 1000 plus the six the Writer programmed on its own; the refused command programs
  // none.
  EXPECT_EQ(Chips().size(), 7U) << "no chip is touched without a block";
  ASSERT_TRUE(PgTestServer::Shared().Start());
  // On the server's return the chip command first claims 1005 and 1006, then reserves a new block.
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  EXPECT_TRUE(Says("values 00001005 to 00001006, used by the Writer on its own past this station's block, are now "
                   "this station's"))
      << view_->status;
  // The new block starts at 0x1007, right after the claimed values, since nothing else reserved in
  // between.
  EXPECT_EQ(Chips().back(), (ChipLine{"0x84", "00001007", "PASS"}));
  // SQLite gives 1 for a true comparison, so "1" means the beyond block got its server id once the
  // server answered.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, span, server_id > 0 FROM blocks WHERE state = 'beyond'"),
            std::vector<std::string>{"4101|2|1"});
}

TEST_F(SeriesStationTest, UnusedValuesAreGivenBackWhenTheJobEndsAndWhenTheStationCloses) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // A second load ends the job, giving back 1002 to 1004, the three values of the first block not
  // used.
  Load();
  EXPECT_TRUE(Says("Series remote-433: values 00001002 to 00001004 returned unused.\r\n")) << view_->status;
  EXPECT_TRUE(Says("block 00001005 to 00001009 reserved")) << view_->status;
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // Closing gives back the rest of the second block, noted differently from the job's end.
  Stop();
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, used, state, note FROM blocks ORDER BY id"),
            (std::vector<std::string>{"4096|2|returned|returned when the job ended",
                                      "4101|1|returned|returned when the station closed"}));
  // The server's record has both, as the station wrote them last; a new start takes a new block.
  EXPECT_EQ(Server("SELECT first_value || ' ' || used || ' ' || state FROM blocks ORDER BY first_value"),
            (std::vector<std::string>{"4096 2 returned", "4101 1 returned"}));
  // A new start reserves 0x100A, not any of the returned values, so returned values are never
  // handed out again.
  Start();
  Load();
  EXPECT_TRUE(Says("block 0000100A to 0000100E reserved")) << view_->status;
}

TEST_F(SeriesStationTest, ABlockLeftOpenByARunThatEndedWithoutGivingItBackIsGivenBackAtTheNextLoad) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // The program ends without closing its station (a command line run, or a stop).
  presenter_.reset();
  view_.reset();
  context_.reset();
  Start();
  Load();
  // The next load of a new run gives the old block back before reserving.
  EXPECT_TRUE(Says("Series remote-433: values 00001002 to 00001004 returned unused.\r\n")) << view_->status;
  // The second row is the new block the load reserved, open with none used yet.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, used, state FROM blocks ORDER BY id"),
            (std::vector<std::string>{"4096|2|returned", "4101|0|open"}));
}

TEST_F(SeriesStationTest, ASecondStationOfTheSameNameIsRefusedAndUsesNoValue) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  Stop();
  // Another program folder (another record) that calls itself bench-1 too.
  programDir_ = dir_.path() / "copied station";
  MakeProgramFolder(programDir_, "bench-1");
  Settings(5);
  Start();
  Load();
  EXPECT_TRUE(Says("Err: Series remote-433: no block held (the station name \"bench-1\" is taken by another station "
                   "on the serial server)\r\n"))
      << view_->status;
  const std::size_t chipsBefore = Chips().size();
  // Refused before the Writer runs, so the chip count stays as it was.
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_EQ(view_->status,
            "Err: Serial numbers cannot be recorded: the station name \"bench-1\" is taken by another station on the "
            "serial server. Auto Program is stopped so that no value is used twice.\r\n");
  EXPECT_EQ(Chips().size(), chipsBefore);
}

// A program folder copied while its station held a block: the copy claims no station and sends
// no row until the operator makes it a new station; then it takes blocks of its own, never one
// of the original's values.
TEST_F(SeriesStationTest, ACopiedStationClaimsAndSendsNothingUntilItIsANewStation) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  // Copied before Stop, so the copy's record still shows the original's block as open.
  const fs::path original = programDir_;
  const fs::path copy = dir_.path() / "Copied station";
  fs::copy(original, copy, fs::copy_options::recursive);
  Stop();
  // Exactly one station and its token on the server before the copy starts; kept to show the copy
  // changes nothing.
  const std::vector<std::string> stations = Server("SELECT name || ' ' || token FROM stations ORDER BY name");
  ASSERT_EQ(stations.size(), 1U);
  const std::vector<std::string> rowsSent = Server("SELECT count(*) FROM station_rows");

  programDir_ = copy;
  // The operator answers No at the start, so the copy stays what it is and claims nothing.
  Start({text::answer::kNo});
  Load();
  EXPECT_TRUE(Says("Err: Series remote-433: no block held (the production record is a copy (")) << view_->status;
  const std::size_t chipsBefore = Chips().size();
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_TRUE(view_->status.starts_with("Err: Serial numbers cannot be recorded: the production record is a copy ("))
      << view_->status;
  EXPECT_EQ(Chips().size(), chipsBefore);
  Stop();
  // The copy changed neither the station list nor the rows sent.
  EXPECT_EQ(Server("SELECT name || ' ' || token FROM stations ORDER BY name"), stations);
  EXPECT_EQ(Server("SELECT count(*) FROM station_rows"), rowsSent);

  // Made a new station under a name of its own.
  testing::WriteFileBytes(copy / "Writer_Log" / "production.ini", "[Production]\nStation=bench-2\n");
  Start({text::answer::kYes});
  Load();
  // Starts at 0x1005: the original's block 1000 to 1004, though given back, is not handed to the
  // copy.
  EXPECT_TRUE(Says("Series remote-433: block 00001005 to 00001009 reserved")) << view_->status;
  ASSERT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  EXPECT_EQ(Chips().back(), (ChipLine{"0x84", "00001005", "PASS"}));
  Stop();
  // The first row came with the copy; it is given back with a note naming the original as its
  // holder.
  EXPECT_EQ(RecordQuery(Db(), "SELECT first_value, used, state, note FROM blocks ORDER BY id"),
            (std::vector<std::string>{"4096|2|returned|held by the station this record was copied from",
                                      "4101|1|returned|returned when the station closed"}));
  const std::vector<std::string> both = Server("SELECT name FROM stations ORDER BY name");
  EXPECT_EQ(both, (std::vector<std::string>{"bench-1", "bench-2"}));
  // Two different tokens: the copy claimed its own station rather than reusing the original's.
  EXPECT_EQ(Server("SELECT count(DISTINCT token) FROM stations"), (std::vector<std::string>{"2"}));
  // The copy sent its own rows only, under its own name.
  EXPECT_EQ(Server("SELECT count(*) FROM station_rows WHERE station = 'bench-2' AND table_name = 'blocks'"
                   " AND local_id = 1"),
            (std::vector<std::string>{"0"}));
  // Yet the copy did send rows of its own.
  EXPECT_NE(Server("SELECT count(*) FROM station_rows WHERE station = 'bench-2'"), (std::vector<std::string>{"0"}));
}

TEST_F(SeriesStationTest, BadSettingsStopTheSerialsWithTheReason) {
  using namespace std::string_literals;
  struct Case {
    std::string settings;
    const char* reason;
  };
  const std::string file = (programDir_ / "samples" / "VX3P1020.SERIES.INI").string();
  const Case cases[] = {
      {"[Series]\nServer=host=x\n", "has no Name in its [Series] section"},
      {"[Series]\nName=a\n", "has no Server in its [Series] section"},
      {"[Series]\nName=a\nServer=host=x\nBlockSize=0\n", "BlockSize in"},
      {"[Series]\nName=a\nServer=host=x\nBlockSize=ten\n", "must be a number from 1 to 1000000"},
      // The client would read the server up to the NUL, without the password file's password.
      {"[Series]\nName=a\nServer=host=x\0 port=5\nPasswordFile=series.secret\n"s, "Server= in "},
      {"[Series]\nName=a\0b\nServer=host=x\n"s, "Name= in "},
  };
  // Each case rewrites the settings file and loads again in the same started station, so one
  // case's error cannot carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    testing::WriteFileBytes(file, c.settings);
    Load();
    EXPECT_TRUE(Says(c.reason)) << view_->status;
    // NUL cases must say what is wrong as well as which key.
    if (c.settings.find('\0') != std::string::npos) {
      EXPECT_TRUE(Says("holds a NUL character")) << view_->status;
    }
    EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
    EXPECT_TRUE(Says("Err: Serial numbers cannot be recorded: ")) << view_->status;
    // No case ever lets a chip through, so the chips file stays empty for the whole loop.
    EXPECT_TRUE(Chips().empty());
  }
}

TEST_F(SeriesStationTest, ThePasswordOfTheConnectionNeverShows) {
  Load();
  ASSERT_EQ(AutoProgram(), CommandResult::Ok);
  ASSERT_TRUE(PgTestServer::Shared().Stop());
  // Four values are left in the block, so the fifth command here is refused with the server
  // stopped and shows its refusal text too.
  for (int chip = 0; chip < 5; ++chip) AutoProgram();
  // Taken before Stop, which destroys the view.
  const std::string shown = view_->status + view_->SeriesLine();
  // The server runs again so Stop can send the rows searched below.
  ASSERT_TRUE(PgTestServer::Shared().Start());
  Stop();
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << shown;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(programDir_ / "Writer_Log")) {
    if (entry.path().filename() == "production.ini") continue;
    EXPECT_EQ(testing::ReadFileBytes(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
  // The password has no LIKE wildcard, so the pattern finds it literally in any row sent.
  EXPECT_EQ(Server("SELECT count(*) FROM station_rows WHERE row::text LIKE '%" + std::string(kPassword) + "%'"),
            std::vector<std::string>{"0"});
}

// The user "benches" is a station of the serial server and logs in with `password` only.
void PasswordUser(const std::string& connection, const std::string& password) {
  // Runs as admin; the DO block creates the role only if it is absent, so a second call only sets
  // its password.
  PGconn* conn = PQconnectdb(connection.c_str());
  // The password is quoted as a literal by libpq, so quotes and backslashes in it cannot break the
  // statement.
  char* literal = PQescapeLiteral(conn, password.c_str(), password.size());
  for (const std::string& sql :
       {std::string("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'benches') THEN "
                    "CREATE ROLE benches LOGIN; END IF; END$$"),
        std::string("ALTER ROLE benches PASSWORD ") + literal, std::string("GRANT vx3wt_station TO benches")}) {
    PGresult* result = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
    PQclear(result);
  }
  PQfreemem(literal);
  PQfinish(conn);
  // Then requires a password of benches through the test server.
  EXPECT_TRUE(PgTestServer::Shared().RequirePassword("benches"));
}

class SeriesLoginTest : public SeriesStationTest {
 protected:
  void SetUp() override {
    SeriesStationTest::SetUp();
    // A skipped base SetUp leaves admin_ empty, so there is no server to make the user on.
    if (IsSkipped()) return;
    PasswordUser(admin_, "right-Pw-7");
  }
  // The settings file with `server` and any other lines.
  void ServerSettings(const std::string& server, const std::string& more = {}) const {
    // Unlike Settings, no password= is added here: the server string carries whatever password the
    // test wants.
    testing::WriteFileBytes(programDir_ / "samples" / "VX3P1020.SERIES.INI",
                            fmt::format("[Series]\nName={}\nServer={}\nBlockSize=5\n{}", kSeries, server, more));
  }
  // The admin connection with user=benches added, so the station logs in as benches.
  std::string AsBenches() const { return admin_ + " user=benches"; }
  // What a load and a chip command show, and the series line after them.
  std::string LoadAndProgram() {
    // Load's status is saved before AutoProgram clears it, so the result covers every text a run
    // shows.
    Load();
    std::string shown = view_->status;
    AutoProgram();
    return shown + view_->status + view_->SeriesLine();
  }
};

TEST_F(SeriesLoginTest, ALoginTheServerRefusesIsSaidAsSuchAndIssuesNothing) {
  ServerSettings(AsBenches() + " password=wrong-Pw-7");
  Load();
  EXPECT_TRUE(Says("Err: Series remote-433: no block held (the serial server refused the login of user benches)"))
      << view_->status;
  // A refused login must not read as an unreachable server.
  EXPECT_FALSE(Says("cannot be reached")) << view_->status;
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_TRUE(Says("the serial server refused the login of user benches")) << view_->status;
  EXPECT_TRUE(Chips().empty());
  // The right password: the same station goes on.
  ServerSettings(AsBenches() + " password=right-Pw-7");
  Load();
  EXPECT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
}

TEST_F(SeriesLoginTest, PasswordsOfEveryKindNeverShowAndChangeNoOtherText) {
  // The host is a folder that does not exist, so the connection fails before any login.
  const std::string absent = "host=/nonexistent-vx3wt-folder port=5432 user=benches dbname=x";
  for (const std::string& server : {AsBenches(), absent}) {
    SCOPED_TRACE(server);
    ServerSettings(WithPassword(server, "reference-Pw-1"));
    const std::string reference = LoadAndProgram();
    EXPECT_NE(reference.find(server == absent ? "cannot be reached" : "refused the login"), std::string::npos)
        << reference;
    // Every password must give exactly the reference text, so none may show, be masked, or change
    // the wording around it.
    for (const std::string password :
         {"e", "a", "1", " ", "@", ":", "/", "=", "'", "\\", "%", "p@ss-Zq7", "it's a \\ secret",
          "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFG"}) {
      SCOPED_TRACE("password [" + password + "]");
      ServerSettings(WithPassword(server, password));
      EXPECT_EQ(LoadAndProgram(), reference);
    }
  }
  Stop();
  // The log and the record: no mask (nothing was replaced) and no long password.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(programDir_ / "Writer_Log")) {
    const std::string bytes = testing::ReadFileBytes(entry.path());
    // No mask in the files means no text was replaced.
    EXPECT_EQ(bytes.find(ledger::kPasswordMask), std::string::npos) << entry.path();
    // Only the longer passwords are searched; one-character ones like "e" occur in any text.
    for (const char* password : {"reference-Pw-1", "p@ss-Zq7", "it's a \\ secret", "0123456789:;<=>?@ABCDEFG"}) {
      EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path() << ": " << password;
    }
  }
}

TEST_F(SeriesLoginTest, ThePasswordComesFromAFileOnlyItsOwnerReads) {
  const fs::path secret = programDir_ / "samples" / "series.secret";
  testing::WriteFileBytes(secret, "right-Pw-7\n");
  // Readable and writable by its owner only, the only mode the station accepts.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  ServerSettings(AsBenches(), "PasswordFile=series.secret\n");
  Load();
  EXPECT_EQ(AutoProgram(), CommandResult::Ok) << view_->status;
  EXPECT_EQ(Chips().size(), 1U);
#ifndef _WIN32
  // Adding read for group and others to owner read and write gives mode 0644, the mode the message
  // names.
  fs::permissions(secret, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  Load();
  EXPECT_TRUE(Says("the password file series.secret (PasswordFile= in ")) << view_->status;
  EXPECT_TRUE(Says("cannot be used: others than its owner can read it (mode 0644): make it readable by its owner only "
                   "(chmod 600)"))
      << view_->status;
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_EQ(Chips().size(), 1U);
#endif
  // A missing file is refused as well, and no chip is programmed.
  fs::remove(secret);
  Load();
  EXPECT_TRUE(Says("cannot be used: it is not there")) << view_->status;
  EXPECT_EQ(AutoProgram(), CommandResult::SerialRefused);
  EXPECT_EQ(Chips().size(), 1U);
}

}  // namespace
}  // namespace vx3::app
