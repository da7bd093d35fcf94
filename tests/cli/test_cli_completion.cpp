// The bash completion of vx3wt-cli, sourced into bash in a program folder: commands, ledger's
// subcommands, each command's options, the values of the options that take a fixed set, the
// device names the built program lists, and folders alone after --data-dir. Run with
// bash-completion's helpers when they are installed, and without them (the script's own
// stand-ins).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "support/image_builder.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;

const fs::path kCompletion = VX3WT_CLI_COMPLETION;
const fs::path kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Sets up what bash gives a completion function for the line typed so far, calls it and prints
// the replies one a line. $1: the helpers to source first (or nothing), $2: the completion, $3:
// the line typed, then its words as bash splits them (the last one is being completed).
constexpr std::string_view kDriver = R"sh(helpers=$1 completion=$2 COMP_LINE=$3
shift 3
[ -n "$helpers" ] && source "$helpers"
source "$completion" || exit 9
declare -F _vx3wt_cli >/dev/null || exit 8
[ "$(complete -p vx3wt-cli)" = "complete -F _vx3wt_cli vx3wt-cli" ] || exit 7
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_vx3wt_cli
printf '%s\n' "${COMPREPLY[@]}"
)sh";

std::string Quoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct CompletionCase {
  const char* name;
  std::string line;
  std::vector<std::string> words;
  std::vector<std::string> replies;  // in any order
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CliCompletionTest : public ::testing::TestWithParam<std::tuple<CompletionCase, bool>> {};

TEST_P(CliCompletionTest, CompletesTheWordBeingTyped) {
  const auto& [c, withHelpers] = GetParam();
  if (withHelpers && !fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
  CliFolder folder;
  const fs::path driver = testing::WriteFileBytes(folder.programDir() / "complete.sh", kDriver);
  std::string command = "cd " + Quoted(folder.programDir().string()) + " && bash --norc --noprofile " +
                        Quoted(driver.string()) + " " + Quoted(withHelpers ? kBashCompletion.string() : "") + " " +
                        Quoted(kCompletion.string()) + " " + Quoted(c.line);
  for (const std::string& word : c.words) command += " " + Quoted(word);
  const fs::path out = folder.programDir() / "replies.txt";
  command += " >" + Quoted(out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  std::vector<std::string> replies;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) replies.push_back(line);
  }
  std::vector<std::string> expected = c.replies;
  std::sort(replies.begin(), replies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(replies, expected) << c.line;
}

// The options every command takes that start with "--" (and -q, -v besides).
const std::vector<std::string> kCommon = {"--json",    "--lang",     "--series",   "--quiet",
                                          "--verbose", "--progress", "--data-dir", "--help"};

std::vector<std::string> With(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

const CompletionCase kCompletionCases[] = {
    {"Commands", "vx3wt-cli ", {"vx3wt-cli", ""},
     {"info", "load", "devices", "auto-program", "blank-check", "program", "verify", "read", "ledger", "series"}},
    {"CommandStarted", "vx3wt-cli le", {"vx3wt-cli", "le"}, {"ledger"}},
    {"CommandAfterAnOptionAndItsValue", "vx3wt-cli --lang zh dev", {"vx3wt-cli", "--lang", "zh", "dev"}, {"devices"}},
    // The folder after --data-dir is its value, not the command.
    {"CommandAfterTheDataFolder", "vx3wt-cli --data-dir samples -q le",
     {"vx3wt-cli", "--data-dir", "samples", "-q", "le"}, {"ledger"}},
    {"LedgersSubcommands", "vx3wt-cli ledger ", {"vx3wt-cli", "ledger", ""},
     {"stats", "export", "sync", "adopt", "verify"}},
    {"LedgerSubcommandStarted", "vx3wt-cli ledger ve", {"vx3wt-cli", "ledger", "ve"}, {"verify"}},
    // ledger verify takes the common options only (--series among them).
    {"LedgerVerifysOptions", "vx3wt-cli ledger verify --", {"vx3wt-cli", "ledger", "verify", "--"}, kCommon},
    {"SeriesSubcommand", "vx3wt-cli series ", {"vx3wt-cli", "series", ""}, {"init"}},
    {"SeriesInitsOwnOptions", "vx3wt-cli series init --", {"vx3wt-cli", "series", "init", "--"},
     {"--admin", "--grant", "--json", "--lang", "--help"}},
    {"LedgerExportsOptions", "vx3wt-cli ledger export --", {"vx3wt-cli", "ledger", "export", "--"},
     With({"--csv", "--job", "--today", "--all"}, kCommon)},
    {"ChipCommandsOptions", "vx3wt-cli auto-program --no-", {"vx3wt-cli", "auto-program", "--no-"},
     {"--no-wait", "--no-serial"}},
    {"LoadsOptions", "vx3wt-cli load x.VX3 --", {"vx3wt-cli", "load", "x.VX3", "--"},
     With({"--device", "--function", "--rolling-method", "--rolling-verify"}, kCommon)},
    {"ReadsOptions", "vx3wt-cli read --", {"vx3wt-cli", "read", "--"}, With({"--out", "--format"}, kCommon)},
    {"DevicesOptions", "vx3wt-cli devices -", {"vx3wt-cli", "devices", "-"}, With({"-q", "-v"}, kCommon)},
    // Folders only: the program, the driver script and the replies file are left out.
    {"DataFolder", "vx3wt-cli devices --data-dir ", {"vx3wt-cli", "devices", "--data-dir", ""},
     {"CPY", "DLL", "Symbol", "USE_DRV", "USE_IAP", "USE_INC2", "language", "samples"}},
    {"FormatValues", "vx3wt-cli read --format ", {"vx3wt-cli", "read", "--format", ""},
     {"listing", "bin", "ihex", "srec"}},
    {"LangValues", "vx3wt-cli devices --lang ", {"vx3wt-cli", "devices", "--lang", ""}, {"en", "zh"}},
    {"FunctionValues", "vx3wt-cli load --function ", {"vx3wt-cli", "load", "--function", ""}, {"0", "6"}},
    {"FunctionValueAfterEquals", "vx3wt-cli load --function=", {"vx3wt-cli", "load", "--function", "="}, {"0", "6"}},
    {"DevicesOfTheProgram", "./vx3wt-cli info x.BIN --device VX3P10",
     {"./vx3wt-cli", "info", "x.BIN", "--device", "VX3P10"}, {"VX3P1020", "VX3P1040"}},
    {"DeviceAfterEquals", "./vx3wt-cli load --device=VX3N", {"./vx3wt-cli", "load", "--device", "=", "VX3N"},
     {"VX3N2210", "VX3N2264"}},
    // A name with a blank and brackets comes quoted for the shell.
    {"DeviceWithABlank", "./vx3wt-cli load --device VXLA", {"./vx3wt-cli", "load", "--device", "VXLA"},
     {"VXLARK\\ \\(BIN\\)"}},
    // A program that is not there lists nothing, and says nothing.
    {"DevicesOfNoProgram", "./no-such-cli load --device VX", {"./no-such-cli", "load", "--device", "VX"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliCompletionTest,
                         ::testing::Combine(::testing::ValuesIn(kCompletionCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<CompletionCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "WithHelpers" : "Alone");
                         });

}  // namespace
}  // namespace vx3::cli
