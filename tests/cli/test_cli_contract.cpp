// What a script relies on beyond the exit codes: usage errors in the script's own terms, the
// hello and the time of every event, how much a run says, the environment's defaults, a reader
// that goes away, the heartbeat of a long action, and the Writer's text kept when it is no UTF-8.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

constexpr std::string_view kLoad = "load samples/VX3P1020.VX3";
const std::regex kEventTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");

// ---- --count ----

struct CountCase {
  const char* name;
  std::string given;  // the words after --count
  std::string shown;  // the value the message names
};

class CliCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CliCountTest, SaysWhatItTakes) {
  const CountCase& c = GetParam();
  CliFolder folder;
  const CliRunResult text = folder.Run("auto-program --count " + c.given);
  EXPECT_EQ(text.exitCode, ToInt(ExitCode::Usage));
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "vx3wt-cli: --count takes a whole number from 1 to 1000000, not \"" + c.shown +
                          "\".\nRun with --help for more information.\n");

  const CliRunResult chinese = folder.Run("auto-program --lang zh --count " + c.given);
  EXPECT_EQ(chinese.err, "vx3wt-cli: --count 须为 1 到 1000000 之间的整数，不能是“" + c.shown + "”。\n用 --help 查看用法。\n");

  // With --json the refusal is events: the hello, the error, the summary.
  const CliRunResult json = folder.Run("auto-program --json --count " + c.given);
  EXPECT_EQ(json.exitCode, ToInt(ExitCode::Usage));
  EXPECT_EQ(json.err, "");
  const std::vector<std::string> lines = json.Lines();
  ASSERT_EQ(lines.size(), 3U) << json.out;
  EXPECT_EQ(lines[0],
            R"({"event":"hello","schema":1,"version":")" VX3WT_VERSION_TEXT
            R"(","command":"auto-program","program_dir":null,"data_dir":null,"bridge":null})");
  EXPECT_EQ(lines[1], nlohmann::json({{"event", "error"},
                                      {"text", "--count takes a whole number from 1 to 1000000, not \"" + c.shown +
                                                   "\"."}})
                          .dump());
  EXPECT_EQ(lines[2], R"({"event":"summary","command":"auto-program","exit_code":2,"result":"usage"})");
  // Nothing reached the Writer.
  EXPECT_FALSE(fs::exists(folder.simDir() / "VX3USBOV3Wt.trace"));
}

INSTANTIATE_TEST_SUITE_P(Counts, CliCountTest,
                         ::testing::Values(CountCase{"Zero", "0", "0"}, CountCase{"Negative", "-1", "-1"},
                                           CountCase{"Word", "abc", "abc"}, CountCase{"Fraction", "2.5", "2.5"},
                                           CountCase{"OverAMillion", "1000001", "1000001"},
                                           CountCase{"Huge", "99999999999999999999", "99999999999999999999"},
                                           // An option where the number belongs is no number.
                                           CountCase{"AnOptionInstead", "--no-wait", "--no-wait"}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(CliCountLimitsTest, OneAndAMillionAreTaken) {
  CliFolder folder;
  // Nothing loaded: the count is taken, and the command stops at the load it lacks.
  EXPECT_EQ(folder.Run("auto-program --no-wait --count 1").exitCode, ToInt(ExitCode::NotLoaded));
  EXPECT_EQ(folder.Run("auto-program --no-wait --count 1000000").exitCode, ToInt(ExitCode::NotLoaded));
}

// ---- the hello and the time ----

TEST(CliHelloTest, EveryRunBeginsWithItAndEveryEventHasItsTime) {
  CliFolder folder;
  const CliRunResult run = folder.Run("info samples/VX3P1020.VX3 --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> raw = run.RawLines();
  ASSERT_GE(raw.size(), 3U);
  const nlohmann::json hello = nlohmann::json::parse(raw.front());
  EXPECT_EQ(hello["event"], "hello");
  EXPECT_EQ(hello["schema"], 1);
  EXPECT_EQ(hello["command"], "info");
  const std::string version = folder.Run("--version").out;
  EXPECT_EQ(version, "vx3wt-cli " + hello["version"].get<std::string>() + "\n");
  EXPECT_EQ(fs::path(hello["program_dir"].get<std::string>()), folder.programDir());
  EXPECT_EQ(fs::path(hello["data_dir"].get<std::string>()), folder.programDir());
  EXPECT_EQ(fs::path(hello["bridge"].get<std::string>()), folder.programDir() / "DLL" / "VX3USBOV3Wt.DLL");
  std::string before;
  for (const std::string& line : raw) {
    const nlohmann::ordered_json event = nlohmann::ordered_json::parse(line);
    // The name first, the time second, in UTC with milliseconds, never going back.
    ASSERT_EQ(event.begin().key(), "event") << line;
    const std::string time = event.at("time").get<std::string>();
    EXPECT_TRUE(std::regex_match(time, kEventTime)) << line;
    EXPECT_LE(before, time) << line;
    before = time;
  }
}

// ---- how much a run says ----

TEST(CliVerbosityTest, QuietSaysTheAnswerAndVerboseEveryLogEntry) {
  CliFolder folder;
  ASSERT_EQ(folder.Run(std::string(kLoad)).exitCode, 0);
  const CliRunResult quiet = folder.Run("auto-program --count 2 --no-wait --quiet");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out,
            "auto-program: 2 chips: 2 passed, 0 failed, 0 unknown; 0 not run, 0 with no chip in the socket.\n");
  EXPECT_EQ(quiet.err, "");

  const CliRunResult quietJson = folder.Run("auto-program --no-wait --quiet --json");
  const std::vector<std::string> lines = quietJson.Lines();
  ASSERT_EQ(lines.size(), 2U) << quietJson.out;
  EXPECT_TRUE(lines[0].starts_with(R"({"event":"hello",)")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(R"({"event":"summary","command":"auto-program","exit_code":0,)")) << lines[1];

  // The answer of info stays: it is what was asked for.
  const CliRunResult info = folder.Run("info samples/VX3P1020.VX3 -q");
  EXPECT_NE(info.out.find("Checksum         : F158\n"), std::string::npos) << info.out;

  const CliRunResult normal = folder.Run("auto-program --no-wait");
  const CliRunResult verbose = folder.Run("auto-program --no-wait --verbose");
  EXPECT_EQ(normal.out.find("\nlog: "), std::string::npos) << normal.out;
  EXPECT_NE(verbose.out.find("\nlog: "), std::string::npos) << verbose.out;

  // --quiet and --verbose together are a usage error.
  EXPECT_EQ(folder.Run("auto-program --no-wait --quiet --verbose").exitCode, ToInt(ExitCode::Usage));

  // The list of devices is the answer of devices.
  EXPECT_EQ(folder.Run("devices -q").out, folder.Run("devices").out);
}

TEST(CliUsageTest, HelpAllShowsEveryCommandsOptionsAndReadToADashTakesNoJson) {
  CliFolder folder;
  const CliRunResult help = folder.Run("--help-all");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--count", "--until-fail", "--format", "--dump", "--rolling-method", "--out"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(folder.Run("--help").out.find("--until-fail"), std::string::npos);

  ASSERT_EQ(folder.Run(std::string(kLoad)).exitCode, 0);
  const CliRunResult mixed = folder.Run("read --out - --json");
  EXPECT_EQ(mixed.exitCode, ToInt(ExitCode::Usage));
  ASSERT_EQ(mixed.Events("error").size(), 1U) << mixed.out;
  EXPECT_NE(mixed.Events("error")[0].find("--out - cannot go with --json"), std::string::npos);
}

TEST(CliProgressTest, ProgressEventsOnlyWhenAskedFor) {
  const struct {
    std::string options;
    bool progress;
  } cases[] = {{"--json", false}, {"--json --progress", true}, {"--json --verbose", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    CliFolder folder;
    // A Writer without the job: the load downloads it with its progress.
    const CliRunResult run = folder.Run(std::string(kLoad) + " " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(!run.Events("progress").empty(), c.progress) << run.out.substr(0, 2000);
  }
}

// ---- the environment ----

TEST(CliEnvironmentTest, TheDataFolderComesFromTheOptionThenTheVariable) {
  CliFolder folder;
  testing::TempDir fromVariable;
  testing::TempDir fromOption;
  const std::string variable = "VX3WT_DATA_DIR='" + fromVariable.path().string() + "'";
  const CliRunResult byVariable = folder.RunWithEnvironment(variable, std::string(kLoad) + " --json");
  ASSERT_EQ(byVariable.exitCode, 0) << byVariable.out << byVariable.err;
  EXPECT_TRUE(fs::exists(fromVariable.path() / "Writer_Log" / "production.db"));
  EXPECT_FALSE(fs::exists(folder.programDir() / "Writer_Log" / "production.db"));
  EXPECT_EQ(fs::path(nlohmann::json::parse(byVariable.RawLines().front())["data_dir"].get<std::string>()),
            fromVariable.path());

  const CliRunResult byOption = folder.RunWithEnvironment(
      variable, std::string(kLoad) + " --data-dir '" + fromOption.path().string() + "'");
  ASSERT_EQ(byOption.exitCode, 0) << byOption.out << byOption.err;
  EXPECT_TRUE(fs::exists(fromOption.path() / "Writer_Log" / "production.db"));
  // The session of the load lives in its data folder: a chip command there finds it.
  EXPECT_EQ(folder.Run("auto-program --no-wait --data-dir '" + fromOption.path().string() + "'").exitCode, 0);
  EXPECT_EQ(folder.Run("auto-program --no-wait").exitCode, ToInt(ExitCode::NotLoaded));
}

TEST(CliEnvironmentTest, TheLanguageComesFromTheOptionThenTheVariable) {
  CliFolder folder;
  const std::string english = "vx3wt-cli: --count takes a whole number from 1 to 1000000, not \"0\".";
  const std::string chinese = "vx3wt-cli: --count 须为 1 到 1000000 之间的整数，不能是“0”。";
  EXPECT_TRUE(folder.RunWithEnvironment("VX3WT_LANG=zh", "auto-program --count 0").err.starts_with(chinese));
  EXPECT_TRUE(
      folder.RunWithEnvironment("VX3WT_LANG=zh", "auto-program --lang en --count 0").err.starts_with(english));
  EXPECT_TRUE(folder.RunWithEnvironment("VX3WT_LANG=", "auto-program --count 0").err.starts_with(english));
  // A language the program does not speak is said, never taken for English.
  const CliRunResult unknown = folder.RunWithEnvironment("VX3WT_LANG=fr", "ledger stats");
  EXPECT_EQ(unknown.exitCode, ToInt(ExitCode::Usage));
  EXPECT_TRUE(unknown.err.starts_with("vx3wt-cli: VX3WT_LANG must be en or zh, not \"fr\"\n")) << unknown.err;
  // The texts of the run follow it too.
  const CliRunResult stats = folder.RunWithEnvironment("VX3WT_LANG=zh", "ledger stats --job 7");
  EXPECT_EQ(stats.exitCode, ToInt(ExitCode::Usage));
  EXPECT_EQ(stats.err.find("Job 7"), std::string::npos) << stats.err;
}

// ---- a reader that goes away ----

TEST(CliPipeTest, AReaderThatGoesAwayEndsTheRunAsCtrlCDoes) {
  CliFolder folder;
  ASSERT_EQ(folder.Run(std::string(kLoad)).exitCode, 0);
  // Chips of some 0.4 s each: the reader is gone long before the batch could end.
  folder.SimSettings("[Timing]\nProgramMsPerKB=100\n");
  testing::TempDir scratch;
  const fs::path rc = scratch.path() / "rc";
  const fs::path err = scratch.path() / "err";
  const fs::path head = scratch.path() / "head";
  const std::string command = "cd '" + folder.programDir().string() + "' && VX3WT_SIM_DIR='" +
                              folder.simDir().string() +
                              "' bash -c './vx3wt-cli auto-program --count 5 --no-wait --json 2>\"$1\" | head -1 "
                              ">\"$2\"; echo ${PIPESTATUS[0]} >\"$3\"' run '" +
                              err.string() + "' '" + head.string() + "' '" + rc.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::ReadFileBytes(rc), std::to_string(ToInt(ExitCode::Interrupted)) + "\n");
  EXPECT_TRUE(testing::ReadFileBytes(head).starts_with(R"({"event":"hello",)")) << testing::ReadFileBytes(head);
  // The summary could not go where the reader was: it is on standard error.
  const std::string errors = testing::ReadFileBytes(err);
  const std::size_t at = errors.find(R"({"event":"summary",)");
  ASSERT_NE(at, std::string::npos) << errors;
  const nlohmann::json summary = nlohmann::json::parse(errors.substr(at, errors.find('\n', at) - at));
  EXPECT_EQ(summary["result"], "interrupted");
  EXPECT_EQ(summary["unknown"], 0);
  // The chip under way was finished and recorded: no value is left of unknown outcome.
  const int chips = summary["chips"].get<int>();
  EXPECT_GE(chips, 1);
  EXPECT_LT(chips, 5);
  const nlohmann::json stats = nlohmann::json::parse(folder.Run("ledger stats --json").Events("stats").at(0));
  EXPECT_EQ(stats["job"]["done"], chips);
  EXPECT_EQ(stats["job"]["passed"], chips);
  EXPECT_EQ(stats["job"]["unknown"], 0);
}

// ---- a long action ----

TEST(CliHeartbeatTest, ALongActionSaysItIsAlive) {
  CliFolder folder;
  ASSERT_EQ(folder.Run(std::string(kLoad)).exitCode, 0);
  // About six seconds of blank check and programming.
  folder.SimSettings("[Timing]\nBlankCheckMsPerKB=1000\nProgramMsPerKB=500\n");
  const CliRunResult run = folder.Run("auto-program --no-wait --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> beats = run.Events("heartbeat");
  ASSERT_FALSE(beats.empty()) << run.out;
  const std::int64_t elapsed = nlohmann::json::parse(beats[0])["elapsed_ms"].get<std::int64_t>();
  EXPECT_GE(elapsed, 5000);
  EXPECT_LT(elapsed, 6000);
  // A quick run sends none.
  folder.SimSettings();
  EXPECT_TRUE(folder.Run("auto-program --no-wait --json").Events("heartbeat").empty());
}

// ---- the Writer's text that is no UTF-8 ----

struct WriterTextCase {
  const char* name;
  std::string bytes;  // the Writer's message, as the settings file escapes it
  std::string shown;
  std::string page;
};

class CliWriterTextTest : public ::testing::TestWithParam<WriterTextCase> {};

TEST_P(CliWriterTextTest, IsKeptAndSaysHowItWasRead) {
  const WriterTextCase& c = GetParam();
  CliFolder folder;
  ASSERT_EQ(folder.Run(std::string(kLoad)).exitCode, 0);
  folder.SimSettings("[Faults]\nMessageText=" + c.bytes + "\\r\\n\n");
  const CliRunResult run = folder.Run("blank-check --no-wait --json");
  const std::vector<std::string> statuses = run.Events("status");
  const auto has = [&statuses](const std::string& text) {
    return std::find(statuses.begin(), statuses.end(), nlohmann::json({{"event", "status"}, {"text", text}}).dump()) !=
           statuses.end();
  };
  EXPECT_TRUE(has(c.shown)) << run.out;
  EXPECT_EQ(run.out.find("\\ufffd"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\xEF\xBF\xBD"), std::string::npos) << run.out;
  if (c.page.empty()) {
    EXPECT_EQ(run.out.find("is no UTF-8 text"), std::string::npos) << run.out;
  } else {
    EXPECT_TRUE(has("The Writer's message above is no UTF-8 text: it is shown read as " + c.page + "."))
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CliWriterTextTest,
    ::testing::Values(WriterTextCase{"Utf8", "\\xE7\\xA8\\x8B OK", "\xE7\xA8\x8B OK", ""},
                      // "烧录" in GBK.
                      WriterTextCase{"Gbk", "\\xC9\\xD5\\xC2\\xBC OK", "\xE7\x83\xA7\xE5\xBD\x95 OK", "GBK"},
                      WriterTextCase{"Latin1", "Temp 25\\xB0\\xFF", "Temp 25\xC2\xB0\xC3\xBF", "Latin-1"}),
    [](const ::testing::TestParamInfo<WriterTextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx3::cli
