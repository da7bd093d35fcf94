// Where vx3wt-cli writes what happens: the operator's texts line by line, or one JSON object per
// line for every event; progress bars on standard error when it is a terminal. Every call may
// come from a Writer job's thread: each line is written whole and flushed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vx3::cli {

// The version of the JSON events' layout, in the "hello" event: raised at every change that a
// reader of the events written before could misread (a member removed, renamed or of another
// kind). New events and members do not raise it.
inline constexpr int kEventSchemaVersion = 1;

// How much a run says: --quiet only its answer (errors, the command's result and the summary),
// --verbose every log entry besides the status lines, and JSON progress events.
enum class Verbosity : std::uint8_t { Quiet, Normal, Verbose };

// What an event or line is to the reader: detail of the run, or part of its answer.
enum class Weight : std::uint8_t { Detail, Answer };

class CliOutput {
 public:
  // `json`: events as JSON lines; `bars`: progress bars on `err`.
  CliOutput(std::FILE* out, std::FILE* err, bool json, bool bars, Verbosity verbosity = Verbosity::Normal,
            bool progressEvents = false)
      : out_(out), err_(err), json_(json), bars_(bars && verbosity != Verbosity::Quiet), verbosity_(verbosity),
        progressEvents_(progressEvents) {}

  bool json() const { return json_; }
  // The operator's text lines on standard error instead (standard output carries data: read
  // --out -).
  void TextToError() { textToError_ = true; }
  Verbosity verbosity() const { return verbosity_; }

  // One JSON event (only in JSON mode; the "event" member names it, "time" is added after it).
  // A detail is left out under --quiet.
  void Event(const nlohmann::ordered_json& event, Weight weight = Weight::Detail);
  // The summary event, the run's last line: on standard output, or on standard error when
  // standard output could not be written (its reader went away).
  void Summary(const nlohmann::ordered_json& event);
  // A progress step as a JSON event: only with --progress or --verbose.
  void ProgressEvent(const nlohmann::ordered_json& event);
  // The text of a log entry: only with --verbose in text mode.
  void LogLine(std::string_view text);
  // One line of the operator's text (only in text mode).
  void Line(std::string_view text, Weight weight = Weight::Detail);
  // An event in JSON mode, its text as one or more lines otherwise.
  void EventOrLine(const nlohmann::ordered_json& event, std::string_view text, Weight weight = Weight::Detail);
  // Error texts that belong on standard error in text mode (usage errors); JSON mode gives them
  // as "error" events on standard output.
  void Error(std::string_view text);

  // The progress bar: drawn on standard error, replaced at each update, cleared at the end.
  void Bar(std::string_view caption, int percent, std::string_view text);
  void EndBar();

 private:
  void WriteLocked(std::FILE* stream, std::string_view text);
  void ClearBarLocked();

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool json_;
  bool bars_;
  Verbosity verbosity_;
  bool progressEvents_;
  bool barShown_ = false;
  bool outFailed_ = false;  // a write to `out_` failed
  bool textToError_ = false;
};

// The text with its line ends ("\r\n", "\n") turned into the platform's "\n" lines.
std::string PlainLines(std::string_view text);

// A moment as the events give it: ISO 8601 in UTC with milliseconds, "2026-12-12T08:30:05.123Z".
std::string EventTime(std::chrono::system_clock::time_point time);

}  // namespace vx3::cli
