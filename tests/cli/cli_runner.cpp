/*
 * Runs the built command-line program the way a script would and captures what it prints.
 * CliFolder's constructor builds a private program folder from the shipped kit and writes the
 * simulated Writer's settings. Each Run variant goes through RunInWith, which puts standard input
 * in a file, runs the program through the shell with its output redirected to files, and reads
 * those files back. Each run's JSON lines are checked against the event schema. CliRunResult
 * splits standard output into lines and drops the per-run "time" member.
 */
#include "cli/cli_runner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "cli/event_schema.h"
#include "support/image_builder.h"

namespace vx3::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kShippedProgramDir = VX3WT_PROGRAM_DIR;
constexpr std::string_view kExecutable = "vx3wt-cli";
// Each folder is copied recursively from the shipped folder. fs::copy throws if one is absent, so
// the constructor fails rather than leaving a partial kit.
constexpr const char* kKitFolders[] = {"language", "USE_DRV", "USE_INC2", "Symbol", "CPY", "USE_IAP", "DLL", "samples"};
constexpr std::string_view kBaseSettings = "[Writer]\nTrace=1\n[Chip]\nInsertNewAfterProgram=1\n";
// A driver of the shipped driver files' version and date: the load finds the Writer current and
// needs no restart wait.
constexpr std::string_view kFirmwareSection = "[Firmware]";
constexpr std::string_view kCurrentDriver = "[Firmware]\nDriverVersion=0x0105\nDriverDate=0x2603\n";

// The whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string WithoutTime(const std::string& line) {
  if (!line.starts_with('{')) return line;
  // The line is parsed without exceptions, so a line that only starts like JSON comes back
  // unchanged. ordered_json keeps members in their printed order, so "event" stays first:
  // {"event":"x","time":"t","a":1} becomes {"event":"x","a":1}.
  nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object() || !event.contains("time")) return line;
  event.erase("time");
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> CliRunResult::RawLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> CliRunResult::Lines() const {
  std::vector<std::string> lines = RawLines();
  for (std::string& line : lines) line = WithoutTime(line);
  return lines;
}

std::vector<std::string> CliRunResult::Events(std::string_view event) const {
  // The closing quote is part of the prefix, so Events("done") skips an event named "doneX". The
  // match relies on the compact, order-keeping form that WithoutTime produces.
  const std::string key = "{\"event\":\"" + std::string(event) + "\"";
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.starts_with(key)) found.push_back(line);
  }
  return found;
}

CliFolder::CliFolder() : programDir_(dir_.path() / "Writer station") {
  fs::create_directories(programDir_);
  for (const char* folder : kKitFolders) {
    fs::copy(kShippedProgramDir / folder, programDir_ / folder, fs::copy_options::recursive);
  }
  // The executable finds its program folder from its own path: linked where the disk allows.
  std::error_code ec;
  fs::create_hard_link(kShippedProgramDir / kExecutable, programDir_ / kExecutable, ec);
  if (ec) fs::copy_file(kShippedProgramDir / kExecutable, programDir_ / kExecutable);
  SimSettings();
}

void CliFolder::SimSettings(std::string_view extra) const {
  // A [Firmware] section of `extra` is the Writer's firmware instead of the current one.
  const bool ownFirmware = extra.find(kFirmwareSection) != std::string_view::npos;
  // Sections are written in order: the base settings, then the current driver unless `extra`
  // replaces it, then `extra`.
  WriteFileBytes(simDir_.path() / "VX3USBOV3Wt.ini",
                 std::string(kBaseSettings) + std::string(ownFirmware ? "" : kCurrentDriver) + std::string(extra));
}

CliRunResult CliFolder::Run(const std::string& args, std::string_view input) const {
  return RunIn(programDir_, args, input);
}

CliRunResult CliFolder::RunIn(const fs::path& programDir, const std::string& args, std::string_view input) const {
  return RunInWith(programDir, {}, args, input);
}

CliRunResult CliFolder::RunWithEnvironment(const std::string& environment, const std::string& args) const {
  return RunInWith(programDir_, environment, args, {});
}

CliRunResult CliFolder::RunInWith(const fs::path& programDir, const std::string& environment, const std::string& args,
                                  std::string_view input) const {
  const fs::path inFile = dir_.path() / "stdin.txt";
  const fs::path outFile = dir_.path() / "stdout.txt";
  const fs::path errFile = dir_.path() / "stderr.txt";
  WriteFileBytes(inFile, input);
  // The cd lets ./vx3wt-cli start from the copy, so it finds this program folder. The assignments
  // in front apply only to that process. The three files are reused by every run, and > truncates
  // the output files each time.
  const std::string command = "cd " + Quoted(programDir) + " && " + environment + (environment.empty() ? "" : " ") +
                              "VX3WT_SIM_DIR=" + Quoted(simDir_.path()) + " ./" +
                              std::string(kExecutable) + " " + args + " <" + Quoted(inFile) + " >" + Quoted(outFile) +
                              " 2>" + Quoted(errFile);
  const int status = std::system(command.c_str());
  CliRunResult result;
  // A run ended by a signal rather than an exit gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(outFile);
  result.err = ReadAll(errFile);
  // Every event a command prints keeps the contract scripts read.
  if (const std::string misfits = CheckEventLines(result.out); !misfits.empty()) {
    // ADD_FAILURE fails the test without stopping it, so the result is still returned.
    ADD_FAILURE() << "vx3wt-cli " << args << ": events that do not fit docs/cli-events.schema.json:\n" << misfits;
  }
  return result;
}

}  // namespace vx3::testing
