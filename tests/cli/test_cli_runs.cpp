// Whole runs of the command line: a batch of chips with a serial each, the same packets on the
// wire as the window sends, the read-back listing, the operator's texts, and Ctrl-C.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "app/main_presenter.h"
#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "platform/clock.h"
#include "platform/machine_id.h"
#include "platform/thread_locale.h"
#include "support/code_page_text.h"
#include "support/fake_view.h"
#include "support/image_builder.h"
#include "support/test_ledger.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

// The chips of the batch test; the README names the variable for the full thousand.
constexpr std::string_view kChipCountVariable = "VX3WT_CLI_CHIPS";
constexpr int kDefaultChips = 20;
constexpr std::string_view kTraceFile = "VX3USBOV3Wt.trace";
constexpr std::string_view kChipsFile = "VX3USBOV3Wt.chips";
// Rows of the read-back listing: the VX3P1020's ROM of 2,048 words in 16-byte rows.
constexpr std::size_t kListingRows = 2048 * 2 / 16;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int ChipCount() {
  const char* text = std::getenv(std::string(kChipCountVariable).c_str());
  const int count = text == nullptr ? 0 : std::atoi(text);
  return count > 0 ? count : kDefaultChips;
}

// Runs with --no-wait so the batch goes from chip to chip without asking for Enter; the load has
// to succeed first, since a command run with nothing loaded exits with NotLoaded.
TEST(CliRunTest, EveryChipOfABatchIsRecordedWithASerialOfItsOwn) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3 --json").exitCode, 0);
  const int chips = ChipCount();
  const CliRunResult run = folder.Run("auto-program --count " + std::to_string(chips) + " --no-wait --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  // One JSON text per chip event, in the order the chips ran; the loop below indexes it by
  // position, so a count mismatch has to stop the test first.
  const std::vector<std::string> events = run.Events("chip");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(chips));
  std::set<std::string> serials;
  for (int i = 0; i < chips; ++i) {
    const nlohmann::json chip = nlohmann::json::parse(events[static_cast<std::size_t>(i)]);
    // Indexes count from 1, so the chip at position i reports i + 1.
    EXPECT_EQ(chip["index"], i + 1);
    EXPECT_EQ(chip["result"], "pass");
    ASSERT_TRUE(chip["serial"].is_string()) << events[static_cast<std::size_t>(i)];
    // The Writer's run of values: 0000 1000 on.
    EXPECT_EQ(std::stoul(chip["serial"].get<std::string>(), nullptr, 16), 0x1000U + static_cast<unsigned>(i));
    serials.insert(chip["serial"].get<std::string>());
  }
  // A repeated serial would collapse in the set and leave it smaller than the number of chips.
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(chips));

  // What the Writer says each chip got is what the record says.
  const std::vector<std::string> programmed = Lines(ReadAll(folder.simDir() / kChipsFile));
  // The simulated Writer's record holds one line per programmed chip, so its length has to match
  // the chip events.
  ASSERT_EQ(programmed.size(), static_cast<std::size_t>(chips));
  for (const std::string& line : programmed) {
    EXPECT_NE(line.find("\tPASS"), std::string::npos) << line;
  }
  const CliRunResult stats = folder.Run("ledger stats --json");
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  // at(0) throws when the stats command printed no stats event, which fails the test instead of
  // reading past the end.
  const nlohmann::json counters = nlohmann::json::parse(stats.Events("stats").at(0));
  EXPECT_EQ(counters["job"]["done"], chips);
  EXPECT_EQ(counters["job"]["passed"], chips);
  // The set orders serials as strings; they are fixed-width hexadecimal, so the last one is also
  // the highest issued. With 20 chips that is 0x1000 + 19, shown as 00001013.
  EXPECT_EQ(counters["job"]["last_serial"], *serials.rbegin());
  EXPECT_NE(ReadAll(folder.programDir() / "Writer_Log" / "cli_session.ini").find("Job=1"), std::string::npos);
}

// The window's side is the presenter on a scripted view: every packet the window sends comes from
// the presenter and the core, the Qt window only forwards the clicks and shows what it is told.
TEST(CliRunTest, WindowAndCommandLineSendTheSamePacketsForALoad) {
  // Two separate folders give each side its own simulated Writer, so each trace holds one run's
  // packets only.
  CliFolder window;
  CliFolder commandLine;
  {
    platform::StandInThreadLocale locale;
    platform::SystemClock clock;
    app::AppContext context(locale, clock);
    context.ledgerOpener = testing::LedgerOpenerForTests();
    // Points the simulated Writer of this process at the window's folder; it is reset to empty
    // before the block ends, so nothing later writes there.
    testing::SetSimFolder(window.simDir());
    locale.Set(platform::kLocaleEnglishUs);
    context.state.programPath = window.programDir() / "vx3wt";
    context.state.programDir = window.programDir();
    context.reporter.SetProgramDir(window.programDir());
    testing::FakeView view;
    // The rolling dialog is answered with true without touching any control, so the load goes on
    // with the image's own rolling settings.
    view.rollingScript = [](rolling::RollingDialog&, testing::FakeView::RollingControls&) { return true; };
    app::MainPresenter presenter(context, view);
    presenter.OnInitWindow();
    // The answer is queued before the load, because OnOneKeyLoad asks the view for a file and
    // takes the next queued answer.
    view.fileAnswers.push_back(window.Sample("VX3P1020.VX3"));
    presenter.OnOneKeyLoad();
    // Writer work runs as jobs; lastResult is only final once they have finished.
    presenter.WaitForWriterJobs();
    ASSERT_EQ(context.state.lastResult.load(), app::CommandResult::Ok) << view.status;
    testing::SetSimFolder("");
  }
  // The window-side objects have gone out of scope by now, so their run has ended before the
  // command line loads the same image.
  const CliRunResult run = commandLine.Run("load samples/VX3P1020.VX3");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const std::string windowTrace = ReadAll(window.simDir() / kTraceFile);
  // A missing trace reads as an empty string, and two empty strings would match; the line count
  // shows a real exchange took place.
  EXPECT_GT(Lines(windowTrace).size(), 100U);
  // The whole trace is compared byte for byte, so any packet that differs in content, count or
  // order fails.
  EXPECT_EQ(windowTrace, ReadAll(commandLine.simDir() / kTraceFile));
}

TEST(CliRunTest, ReadWritesTheWholeListingAndShowsTheChecksum) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  // Sets the simulated chip's content to the loaded job, so reading it back gives the same
  // checksum F158 that info reports for the image.
  folder.SimSettings("[Chip]\nContent=job\n");
  const CliRunResult run = folder.Run("read --out listing.txt");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("OTP Check Sum :   F158"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Read-back listing written to listing.txt\n"), std::string::npos) << run.out;
  // The listing name is relative, so it lands in the program folder the command runs in.
  const std::vector<std::string> listing = Lines(ReadAll(folder.programDir() / "listing.txt"));
  // 2,048 words of 2 bytes at 16 bytes per row gives 256 rows.
  ASSERT_EQ(listing.size(), kListingRows);
  // The rows, not the status lines around them.
  for (const std::string& row : listing) EXPECT_EQ(row.find("Check "), std::string::npos) << row;
}

// --version answers with one line and success, alone or before a command.
TEST(CliRunTest, VersionIsOneLineAndSuccess) {
  CliFolder folder;
  // The second form checks that --version answers before any command is run, so the info output
  // must not appear.
  for (const char* args : {"--version", "--version info samples/VX3P1020.VX3"}) {
    const CliRunResult run = folder.Run(args);
    EXPECT_EQ(run.exitCode, 0) << args << run.err;
    // regex_match has to cover the whole output, so exactly one line ending in a newline passes.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("vx3wt-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << args << run.out;
    EXPECT_EQ(run.err, "") << args;
  }
}

TEST(CliRunTest, InfoShowsTheImageInTheOperatorsWords) {
  CliFolder folder;
  const CliRunResult run = folder.Run("info samples/VX3P1020.VX3");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string expected =
      "Device           : VX3P1020\n"
      "File             : samples/VX3P1020.VX3\n"
      "Checksum         : F158\n"
      "Secured checksum : 725C\n"
      "Security         : disabled\n"
      "Format version   : 6\n"
      "Rolling code     : auto-inc at 0x101, 2 words, L2H, value 0000 1000 , step 0000 0001 \n";
  // Lines may come before the block; only the tail is compared. This guard keeps substr from
  // throwing when the output is shorter than the expected text.
  ASSERT_GE(run.out.size(), expected.size());
  EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected);

  const CliRunResult json = folder.Run("info samples/VX3P1020.VX3 --json");
  const std::vector<std::string> image = json.Events("image");
  ASSERT_EQ(image.size(), 1U) << json.out;
  // This is an exact text match, so the key order and spelling are fixed too. The address shows as
  // 257, which is the 0x101 of the text form.
  EXPECT_EQ(image[0],
            "{\"event\":\"image\",\"device\":\"VX3P1020\",\"file\":\"samples/VX3P1020.VX3\",\"checksum\":\"F158\","
            "\"secured_checksum\":\"725C\",\"security\":false,\"rom_words\":2048,\"format_version\":6,"
            "\"rolling\":{\"on\":true,\"method\":\"auto-inc\",\"address\":257,\"word_length\":2,"
            "\"order\":\"L2H\",\"value\":\"00001000\",\"step\":\"00000001\",\"verify_without_rolling\":false,"
            "\"ini\":\"samples/VX3P1020.INI\"}}");
}

TEST(CliRunTest, TextsComeFromTheLanguageFileAskedFor) {
  CliFolder folder;
  // Nothing was loaded in this folder, so this run exists only to show its error text.
  const CliRunResult english = folder.Run("auto-program --no-wait");
  EXPECT_EQ(english.exitCode, ToInt(ExitCode::NotLoaded));
  EXPECT_EQ(english.err, "Nothing is loaded for the Writer: run \"vx3wt-cli load IMAGE\" first.\n");
  // The same error with --lang zh has to come from the Chinese language file.
  const CliRunResult chinese = folder.Run("auto-program --no-wait --lang zh");
  EXPECT_EQ(chinese.exitCode, ToInt(ExitCode::NotLoaded));
  EXPECT_EQ(chinese.err, "尚未载入任何映像文件：请先执行 \"vx3wt-cli load 映像文件\"。\n");
}

// The Chinese file saved in GBK reads as the UTF-8 one. Damaged in one value, that text is the
// built-in English one, and one status line says so before anything else.
TEST(CliRunTest, ALanguageFileInGbkReadsAndOneInNeitherEncodingIsSaid) {
  CliFolder folder;
  const fs::path file = folder.programDir() / "language" / "UIChina.ini";
  // The language file ships as UTF-8; it is re-encoded to GBK bytes. The result is empty when the
  // text cannot be written in GBK, which the next line rejects.
  const std::optional<std::string> gbk = testing::Utf8ToCodePage(ReadAll(file), platform::LegacyCodePage::Gbk);
  ASSERT_TRUE(gbk.has_value());
  testing::WriteFileBytes(file, *gbk);
  const CliRunResult readable = folder.Run("auto-program --no-wait --lang zh");
  EXPECT_EQ(readable.exitCode, ToInt(ExitCode::NotLoaded));
  EXPECT_EQ(readable.err, "尚未载入任何映像文件：请先执行 \"vx3wt-cli load 映像文件\"。\n");
  // Text that decodes as GBK prints no warning at all.
  EXPECT_EQ(readable.out, "");

  // 0xFF is no valid byte in UTF-8 and no GBK lead byte, so only this one value becomes unreadable
  // in both encodings.
  testing::WriteFileBytes(file, testing::InsertAfter(*gbk, "\nIDS_Cli_NothingLoaded=", "\xFF"));
  const std::string warning = "语言文件 UIChina.ini 中有些行既不是 UTF-8 也不是 GBK：这些行的文字以英文显示。";
  const CliRunResult damaged = folder.Run("auto-program --no-wait --lang zh");
  EXPECT_EQ(damaged.exitCode, ToInt(ExitCode::NotLoaded));
  // Only the damaged text falls back to English; the warning around it is still Chinese.
  EXPECT_EQ(damaged.err, "Nothing is loaded for the Writer: run \"vx3wt-cli load IMAGE\" first.\n");
  EXPECT_EQ(damaged.out, warning + "\n");
  const CliRunResult json = folder.Run("auto-program --no-wait --lang zh --json");
  // In JSON the warning is a single status event and not plain text.
  EXPECT_EQ(json.Events("status"), std::vector<std::string>{"{\"event\":\"status\",\"text\":\"" + warning + "\"}"});
  // The English file in force is read whole: nothing to say.
  EXPECT_EQ(folder.Run("auto-program --no-wait").out, "");
}

TEST(CliRunTest, TheImageChangedSinceTheLoadIsRefused) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  const fs::path image = folder.Sample("VX3P1020.VX3");
  std::string bytes = ReadAll(image);
  // Flips the lowest bit of the third byte from the end. The file keeps its size but no longer
  // matches what the load recorded.
  bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x01);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  const CliRunResult run = folder.Run("auto-program --no-wait");
  EXPECT_EQ(run.exitCode, ToInt(ExitCode::ImageError));
  EXPECT_NE(run.err.find("has changed since it was loaded into the Writer: load it again."), std::string::npos)
      << run.err;
  // The refusal comes before any chip, so the Writer's record is never created.
  EXPECT_FALSE(fs::exists(folder.simDir() / kChipsFile));
}

TEST(CliRunTest, EnterPutsTheNextChipInAndTheEndOfInputStopsTheBatch) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  // The second argument is standard input. Three chips need two Enters, because only the chips
  // after the first are prompted for.
  const CliRunResult all = folder.Run("auto-program --count 3 --json", "\n\n");
  EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
  EXPECT_EQ(all.Events("prompt").size(), 2U);
  EXPECT_EQ(all.Events("chip").size(), 3U);
  // With one Enter, the second chip runs and the end of input at the third prompt stops the batch,
  // leaving two chips.
  const CliRunResult cut = folder.Run("auto-program --count 3 --json", "\n");
  EXPECT_EQ(cut.exitCode, ToInt(ExitCode::Interrupted)) << cut.out;
  EXPECT_EQ(cut.Events("chip").size(), 2U);
}

// Ctrl-C (or a termination, or the terminal closing) while the batch waits for the next chip:
// the chip done stays recorded, the run ends with its own code and a summary of what passed.
class CliSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(CliSignalTest, BetweenChipsStopsTheBatchWithItsCode) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  // Standard input is a pipe held open by the test. If the child saw end of input, that alone
  // would stop the batch, and the signal would not be what ended it.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const std::string program = (folder.programDir() / "vx3wt-cli").string();
  // The string is built before fork; putenv keeps a pointer to it, and it has to live in the child
  // until execl copies the environment.
  const std::string simVariable = "VX3WT_SIM_DIR=" + folder.simDir().string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    close(toChild[1]);
    close(fromChild[0]);
    // The program runs in its own folder, as CliFolder runs do, so relative paths such as samples/
    // resolve.
    if (chdir(folder.programDir().c_str()) != 0) _exit(127);
    putenv(const_cast<char*>(simVariable.c_str()));
    // There is no --no-wait here, so after the first chip the program prompts and waits for Enter.
    execl(program.c_str(), program.c_str(), "auto-program", "--count", "3", "--json", static_cast<char*>(nullptr));
    // Reached only when execl fails. The parent then reads end of file before any prompt, and its
    // ASSERT_GT fails.
    _exit(127);
  }
  close(toChild[0]);
  // The parent must drop its copy of the write end. Otherwise the read loop never sees end of file
  // after the child exits.
  close(fromChild[1]);
  // The batch asks for the second chip: it is waiting for Enter now.
  std::string out;
  char buffer[4096];
  // The prompt event comes after the first chip, so once it is seen exactly one chip is done and
  // the program waits on standard input.
  while (out.find("\"event\":\"prompt\"") == std::string::npos) {
    const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0) << out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  kill(child, GetParam());
  // Reads everything left until end of file, which comes once the child has closed standard output
  // by exiting.
  for (ssize_t got = read(fromChild[0], buffer, sizeof buffer); got > 0; got = read(fromChild[0], buffer, sizeof buffer)) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The stdin pipe stays open until the child is reaped, so the signal, not end of input, is what
  // stopped the batch.
  close(toChild[1]);
  close(fromChild[0]);
  // The program has to handle the signal and exit with a code; being killed by the signal fails
  // this check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ToInt(ExitCode::Interrupted)) << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  // The summary is the last line and counts the chip done before the signal: one chip, one passed.
  // It is compared after testing::WithoutTime.
  EXPECT_EQ(testing::WithoutTime(lines.back()),
            "{\"event\":\"summary\",\"command\":\"auto-program\",\"exit_code\":12,\"result\":\"interrupted\","
            "\"chips\":1,\"passed\":1,\"failed\":0,\"unknown\":0,\"not_run\":0,\"no_chip\":0}")
      << out;
  const CliRunResult stats = folder.Run("ledger stats --json");
  // The production record also counts that one chip as done and passed.
  EXPECT_NE(stats.out.find("\"job\":{\"done\":1,\"passed\":1"), std::string::npos) << stats.out;
}

// Each signal gets a readable test name, Interrupt, Terminate or HangUp, in place of a numeric
// suffix.
INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "Interrupt"
                                              : info.param == SIGTERM ? "Terminate"
                                                                      : "HangUp");
                         });

// The serials of a batch's chip events, in order.
std::vector<std::string> SerialsOf(const CliRunResult& run) {
  std::vector<std::string> serials;
  for (const std::string& line : run.Events("chip")) {
    const nlohmann::json chip = nlohmann::json::parse(line);
    // Chip events without a string serial are skipped, so the result can be shorter than the chip
    // count.
    if (chip["serial"].is_string()) serials.push_back(chip["serial"].get<std::string>());
  }
  return serials;
}

// A program folder copied as PCs are set up (cp -a, after a load and some chips) holds the
// original's record: it sends nothing to the Writer until it is adopted, then it is a station
// of its own, and the original goes on.
TEST(CliRunTest, ACopiedProgramFolderIssuesNothingUntilItIsAdopted) {
  // Without a production record there is nothing to copy or adopt, so the whole test is skipped.
  if (!testing::kBuildKeepsRecord) GTEST_SKIP() << "this build keeps no production record";
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  const CliRunResult first = folder.Run("auto-program --count 3 --no-wait --json");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::vector<std::string> original = SerialsOf(first);
  // The first folder's first three chips take the first three values of the rolling run.
  ASSERT_EQ(original, (std::vector<std::string>{"00001000", "00001001", "00001002"}));

  const fs::path copy = folder.programDir().parent_path() / "Copied station";
  // The paths are single-quoted for the shell because the copy's name contains a space. cp -a
  // copies the record and the settings with their attributes.
  ASSERT_EQ(std::system(("cp -a '" + folder.programDir().string() + "' '" + copy.string() + "'").c_str()), 0);
  // The copy shares the simulated Writer's folder, so this snapshot shows whether the refused run
  // programmed anything.
  const std::string chipsBefore = ReadAll(folder.simDir() / kChipsFile);
  const std::string machine = platform::MachineId();
  // The record names where it was made: the first 8 characters of the machine id, with "..." only
  // when the id is longer, and the first folder's record path. An empty id leaves out the machine
  // part.
  const std::string where =
      (machine.empty() ? std::string("made at ")
                       : "made on machine " + machine.substr(0, 8) + (machine.size() > 8 ? "..." : "") + " at ") +
      fs::weakly_canonical(folder.programDir() / "Writer_Log" / "production.db").string();

  const CliRunResult refused = folder.RunIn(copy, "auto-program --no-wait");
  EXPECT_EQ(refused.exitCode, ToInt(ExitCode::SerialRefused)) << refused.out << refused.err;
  const std::string note = "This production record was made on another PC or in another folder (" + where +
                           "): it gives no serial numbers until it is adopted as a new station.";
  const std::string line =
      "Err: Serial numbers cannot be recorded: the production record is a copy (" + where +
      ") and gives no serial numbers until it is adopted as a new station (answer Yes at the start of the program, "
      "or run \"vx3wt-cli ledger adopt\"). Auto Program is stopped so that no value is used twice.";
  const std::vector<std::string> lines = Lines(refused.out);
  // The note and the error line each appear exactly once, not repeated for the same refusal.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1) << refused.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << refused.out;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Err: "); }), 1)
      << refused.out;
  // The record of programmed chips is unchanged byte for byte, so no chip was programmed from the
  // copy.
  EXPECT_EQ(ReadAll(folder.simDir() / kChipsFile), chipsBefore);
  // Nothing to send either: the rows queued are the original's.
  EXPECT_EQ(folder.RunIn(copy, "ledger sync").exitCode, ToInt(ExitCode::SerialRefused));

  // Adopting makes the copy a station of its own; --station sets the name that production.ini then
  // holds.
  const CliRunResult adopted = folder.RunIn(copy, "ledger adopt --station 'Copied station' --json");
  ASSERT_EQ(adopted.exitCode, 0) << adopted.out << adopted.err;
  EXPECT_EQ(adopted.Events("adopt"),
            (std::vector<std::string>{"{\"event\":\"adopt\",\"adopted\":true,\"text\":\"The production record is now a "
                                      "new station here: its rows before stay as history, and its serial values are "
                                      "never given again.\"}"}));
  EXPECT_NE(ReadAll(copy / "Writer_Log" / "production.ini").find("Station=Copied station"), std::string::npos);
  // A second adopt finds the record made here, exits with success and changes nothing.
  const CliRunResult again = folder.RunIn(copy, "ledger adopt");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "The production record was made here: it is no copy, and nothing was changed.\n");

  const CliRunResult copied = folder.RunIn(copy, "auto-program --count 2 --no-wait --json");
  ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  const std::vector<std::string> copySerials = SerialsOf(copied);
  ASSERT_EQ(copySerials.size(), 2U);
  for (const std::string& serial : copySerials) {
    // None of the copy's serials may repeat one of the three the first folder issued before the
    // copy was made.
    EXPECT_EQ(std::count(original.begin(), original.end(), serial), 0) << serial;
  }
  // The three chips from before and the copy's two share one Writer record, giving five lines.
  EXPECT_EQ(Lines(ReadAll(folder.simDir() / kChipsFile)).size(), 5U);

  // The original is at home and goes on.
  const CliRunResult later = folder.Run("auto-program --no-wait --json");
  ASSERT_EQ(later.exitCode, 0) << later.out << later.err;
  ASSERT_EQ(SerialsOf(later).size(), 1U);
  // The first folder's next value also differs from both of the copy's.
  EXPECT_EQ(std::count(copySerials.begin(), copySerials.end(), SerialsOf(later)[0]), 0);
  EXPECT_EQ(later.out.find("another PC"), std::string::npos) << later.out;
}

}  // namespace
}  // namespace vx3::cli
