/*
 * Formats and writes the CLI's output. Text lines and timestamped JSON event lines go to the
 * output stream; errors and the progress bar go to the error stream. Every write runs under one
 * mutex through WriteLocked, which first wipes a shown bar before writing to the output stream.
 * WriteLocked also records whether the output stream failed, so that Summary can fall back to the
 * error stream. Mode and verbosity are checked before the lock is taken, so a dropped line never
 * locks.
 */
#include "cli/cli_output.h"

#include <algorithm>

#include <fmt/format.h>

namespace vx3::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kFullPercent = 100;
// Wide enough to wipe a bar line with its caption and text.
constexpr std::size_t kBarClearWidth = 100;

}  // namespace

std::string PlainLines(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 1);
  // Only carriage returns are dropped, so "\r\n" becomes "\n" and a lone "\r" vanishes.
  for (const char c : text) {
    if (c != '\r') lines += c;
  }
  return lines;
}

void CliOutput::WriteLocked(std::FILE* stream, std::string_view text) {
  // A bar drawn on err_ is wiped first, so a line for out_ does not start after the bar's remains
  // when both streams reach one console.
  if (stream == out_) ClearBarLocked();
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  // Only out_'s failures are remembered, and once set the flag is never cleared; it sends Summary
  // to err_.
  if (stream == out_ && (!written || !flushed)) outFailed_ = true;
}

void CliOutput::ClearBarLocked() {
  if (!barShown_) return;
  // The sequence is carriage return, 100 spaces, carriage return, which leaves the cursor at the
  // start of a blank line.
  std::fprintf(err_, "\r%*s\r", static_cast<int>(kBarClearWidth), "");
  std::fflush(err_);
  barShown_ = false;
}

std::string EventTime(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  // The time of day is the milliseconds since the day's midnight: 30,605,123 ms gives
  // 08:30:05.123.
  const std::chrono::hh_mm_ss clock(sinceEpoch - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      day.time_since_epoch()));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

namespace {

// The event's line: its name first, then when it happened, then its members. Bytes that are no
// UTF-8 (a path in another code page) are replaced, never a failed line.
std::string EventLine(const nlohmann::ordered_json& event) {
  // A fresh object puts "event" and then "time" first in ordered_json's insertion order, whatever
  // order the caller used.
  nlohmann::ordered_json timed = nlohmann::ordered_json::object();
  if (const auto name = event.find("event"); name != event.end()) timed["event"] = *name;
  timed["time"] = EventTime(std::chrono::system_clock::now());
  for (const auto& [key, value] : event.items()) {
    // A "time" member from the caller is dropped, so the stamp taken here wins.
    if (key != "event" && key != "time") timed[key] = value;
  }
  // dump(-1) gives one unindented line, and replace swaps invalid UTF-8 for replacement characters
  // instead of throwing.
  std::string line = timed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace

void CliOutput::Event(const nlohmann::ordered_json& event, Weight weight) {
  if (!json_) return;
  if (weight == Weight::Detail && verbosity_ == Verbosity::Quiet) return;
  const std::string line = EventLine(event);
  const std::lock_guard lock(mutex_);
  WriteLocked(out_, line);
}

void CliOutput::Summary(const nlohmann::ordered_json& event) {
  if (!json_) return;
  const std::string line = EventLine(event);
  const std::lock_guard lock(mutex_);
  // The flag is tested twice: if this write to out_ fails, the second test sends the same line to
  // err_ at once.
  if (!outFailed_) WriteLocked(out_, line);
  if (outFailed_) WriteLocked(err_, line);
}

void CliOutput::ProgressEvent(const nlohmann::ordered_json& event) {
  // These events are Detail, so under --quiet Event drops them even with --progress.
  if (progressEvents_ || verbosity_ == Verbosity::Verbose) Event(event);
}

void CliOutput::LogLine(std::string_view text) {
  if (verbosity_ == Verbosity::Verbose) Line(text);
}

void CliOutput::Line(std::string_view text, Weight weight) {
  if (json_) return;
  if (weight == Weight::Detail && verbosity_ == Verbosity::Quiet) return;
  std::string line = PlainLines(text);
  // This guarantees one line end at the close, and an empty text becomes an empty line.
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard lock(mutex_);
  // Text lines go to err_ once TextToError was called, which keeps out_ free for data.
  WriteLocked(textToError_ ? err_ : out_, line);
}

void CliOutput::EventOrLine(const nlohmann::ordered_json& event, std::string_view text, Weight weight) {
  if (json_) {
    Event(event, weight);
  } else {
    Line(text, weight);
  }
}

void CliOutput::Error(std::string_view text) {
  if (json_) {
    // Errors carry Answer weight, so they survive --quiet.
    Event({{"event", "error"}, {"text", PlainLines(text)}}, Weight::Answer);
    return;
  }
  std::string line = PlainLines(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard lock(mutex_);
  WriteLocked(err_, line);
}

void CliOutput::Bar(std::string_view caption, int percent, std::string_view text) {
  if (!bars_) return;
  // The percent is clamped to 0 to 100 before it is used.
  const int clamped = std::clamp(percent, 0, kFullPercent);
  // Integer division rounds down: 50% fills 15 of 30 cells and 99% fills 29.
  const int filled = clamped * kBarWidth / kFullPercent;
  const std::string bar = fmt::format("\r{} [{}{}] {:3}% {}", caption, std::string(static_cast<std::size_t>(filled), '#'),
                                      std::string(static_cast<std::size_t>(kBarWidth - filled), ' '), clamped, text);
  const std::lock_guard lock(mutex_);
  // The leading "\r" makes each update overwrite the last. Bar writes are never counted as output
  // failures.
  std::fwrite(bar.data(), 1, bar.size(), err_);
  std::fflush(err_);
  barShown_ = true;
}

void CliOutput::EndBar() {
  const std::lock_guard lock(mutex_);
  ClearBarLocked();
}

}  // namespace vx3::cli
