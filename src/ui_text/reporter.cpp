/*
 * Turns reports into status lines, message boxes and entries in the run's log, and keeps a bounded
 * transcript of what the status box was told. Every path reads the view pointer atomically and
 * shows nothing while it is null. Status lines go through ReportLine or AppendStatusText, which
 * feed AddToTranscript under transcriptMutex_. Log entries go through WriteLogEntry, which fixes
 * the log file's name at the first entry and appends under logMutex_. LogEvent writes the entry
 * first and only then emits the status lines that point at it by number and path.
 */
#include "ui_text/reporter.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <fmt/format.h>

#include "platform/system_text.h"
#include "platform/utf8_path.h"
#include "ui_text/message_box.h"
#include "ui_text/program_paths.h"

namespace vx3::text {

namespace {

// Where a long transcript left bytes out between its head and its tail.
constexpr std::string_view kTranscriptGap = "\r\n[... {} bytes left out ...]\r\n";

// Indexed by log kind; kinds 0 to 2 have no headline.
constexpr std::array<std::string_view, kLogKindCount> kHeadlines = {
    "",
    "",
    "",
    "Error !! IC or Socket has some problems !!",
    "Error !! Blank check fail !!",
    "Error !! Program fail !!",
    "Error !! Verify fail !!",
    "Error !! Reset all system !!",
    "Error !! Data transfer fail from PC to Writer !",
    "EEPROM has some problems !!",
    "Rolling Code control file has some problems !!",
    "Lost chip ID in device file (.INC)",
    ".VX3 file has some problems !!",
    "Please upgrade KELVA IDE program !!",
    "Please upgrade writer's firmware to support new OTP chip !!",
    "Device only supports \".BIN\" file !!",
};

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kStatusLineEnd = "\r\n";

}  // namespace

std::string_view LogHeadline(int kind) {
  if (kind < 0 || kind >= kLogKindCount) return {};
  return kHeadlines[static_cast<std::size_t>(kind)];
}

std::string LogFileName(const std::tm& local) {
  // tm_mon counts from 0, so tm_mon 2, tm_mday 5, tm_hour 8 and tm_min 3 give WT03050803.LOG.
  return fmt::format("WT{:02d}{:02d}{:02d}{:02d}.LOG", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min);
}

std::string CtimeText(const std::tm& local) {
  // The wrap keeps the index in range for out-of-range fields: tm_wday -1 gives ((-1 % 7) + 7) % 7
  // = 6.
  const auto weekday = kWeekdays[static_cast<std::size_t>(((local.tm_wday % 7) + 7) % 7)];
  const auto month = kMonths[static_cast<std::size_t>(((local.tm_mon % 12) + 12) % 12)];
  return fmt::format("{} {} {:2d} {:02d}:{:02d}:{:02d} {}", weekday, month, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, local.tm_year + 1900);
}

std::string PlainLogEntry(std::string_view text, std::string_view lineEnd) {
  std::string entry(text);
  entry += lineEnd;
  entry += lineEnd;
  return entry;
}

std::string NumberedLogEntry(std::uint32_t eventNumber, const std::tm& local, std::string_view text,
                             std::string_view lineEnd) {
  // The event number in five digits, four spaces and the time, then a blank line, the text and
  // another blank line.
  std::string entry = fmt::format("{:05d}    {}", eventNumber, CtimeText(local));
  entry += lineEnd;
  entry += lineEnd;
  entry += PlainLogEntry(text, lineEnd);
  return entry;
}

void Reporter::SetProgramDir(std::filesystem::path dir) {
  std::lock_guard lock(logMutex_);
  programDir_ = std::move(dir);
}

std::filesystem::path Reporter::logPath() const {
  std::lock_guard lock(logMutex_);
  return logPath_;
}

void Reporter::ReportStatus(std::string_view text, Severity severity) { ReportLine(text, severity, true); }

void Reporter::ReportAside(std::string_view text, Severity severity) { ReportLine(text, severity, false); }

void Reporter::ReportLine(std::string_view text, Severity severity, bool inTranscript) {
  ReportView* view = view_.load();
  // Without a view the line reaches neither the status box nor the transcript.
  if (view == nullptr) return;
  std::string line;
  // The prefix is looked up in the language in force at each call.
  if (severity == Severity::ErrorLine) line = language_.Text(IDS_MESSAGE_Error);
  line += text;
  line += kStatusLineEnd;
  if (inTranscript) AddToTranscript(line);
  view->AppendStatusText(line);
}

void Reporter::AppendStatusText(std::string_view text) {
  if (ReportView* view = view_.load()) {
    AddToTranscript(text);
    view->AppendStatusText(text);
  }
}

void Reporter::StartTranscript() {
  std::lock_guard lock(transcriptMutex_);
  transcriptHead_.clear();
  transcriptTail_.clear();
  transcriptLeftOut_ = 0;
}

std::string Reporter::Transcript() const {
  std::lock_guard lock(transcriptMutex_);
  if (transcriptLeftOut_ == 0) return transcriptHead_ + transcriptTail_;
  return transcriptHead_ + fmt::format(kTranscriptGap, transcriptLeftOut_) + transcriptTail_;
}

void Reporter::AddToTranscript(std::string_view text) {
  std::lock_guard lock(transcriptMutex_);
  // Text fills the head only until the tail has begun or bytes were left out; after that
  // everything goes to the tail, so the head always stays the start of the transcript.
  if (transcriptTail_.empty() && transcriptLeftOut_ == 0) {
    const std::size_t room = kTranscriptHeadBytes - std::min(transcriptHead_.size(), kTranscriptHeadBytes);
    std::size_t taken = std::min(room, text.size());
    // The head ends at a character, never inside one.
    while (taken > 0 && taken < text.size() && (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80) --taken;
    transcriptHead_.append(text.substr(0, taken));
    text.remove_prefix(taken);
  }
  transcriptTail_.append(text);
  // With 4000 and 1500 the tail keeps at most 2500 bytes: a tail of 2600 cuts 100 bytes, or a
  // little more to reach the start of a character.
  const std::size_t tailRoom = kTranscriptMaxBytes - kTranscriptHeadBytes;
  if (transcriptTail_.size() <= tailRoom) return;
  // The tail begins at a character, never inside one.
  std::size_t cut = transcriptTail_.size() - tailRoom;
  while (cut < transcriptTail_.size() && (static_cast<unsigned char>(transcriptTail_[cut]) & 0xC0) == 0x80) ++cut;
  // The count adds up over calls and is the number Transcript shows in its gap line.
  transcriptLeftOut_ += cut;
  transcriptTail_.erase(0, cut);
}

void Reporter::ShowPendingStatus() {
  if (ReportView* view = view_.load()) view->ShowPendingStatus();
}

std::uint32_t Reporter::WriteLogEntry(bool numbered, std::string_view text, std::string& path) {
  // The time is taken before the lock, so the entry's time does not include any wait for another
  // writer.
  const std::tm now = clock_.LocalNow();
  std::uint32_t number = 0;
  std::lock_guard lock(logMutex_);
  // The name comes from the time of the run's first entry and then stays fixed for the whole run.
  if (!logNameFixed_) {
    logNameFixed_ = true;
    logPath_ = ComposeProgramPath(programDir_, kLogFolder, LogFileName(now));
  }
  // The path is returned even when the file below cannot be opened.
  path = platform::PathToUtf8(logPath_);
  // fetch_add returns the value before the increment: with the counter at 1 the entry gets 1 and
  // the next number is 2. Because it is taken under the lock, numbers appear in the file in order.
  if (numbered) number = eventNumber_.fetch_add(1);
  // The file is open only while this entry is written, so the log is whole on disk after each
  // entry. A missing log folder loses the entry; the status lines still appear.
  std::ofstream file(logPath_, std::ios::binary | std::ios::app);
  if (file.is_open()) {
    // Log readers on the operator's machine take the file as 8-bit text in the system's code
    // page (on a Chinese Windows, GBK), not as UTF-8.
    const std::string entry = platform::Utf8ToSystemText(
        numbered ? NumberedLogEntry(number, now, text, kLogLineEnd) : PlainLogEntry(text, kLogLineEnd));
    file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  }
  return number;
}

void Reporter::LogAside(std::string_view text) {
  std::string path;
  WriteLogEntry(false, text, path);
}

void Reporter::LogEvent(int kind, std::string_view text) {
  // Kinds 0 and 1 are plain; every other kind, unknown ones included, is numbered.
  const bool numbered = kind < 0 || kind > 1;
  std::string path;
  const std::uint32_t number = WriteLogEntry(numbered, text, path);
  // Status lines go out after the lock is released: the view may wait for the other thread.
  if (ReportView* view = view_.load()) view->LogEntryWritten(kind, number, text);
  if (!numbered) {
    ReportStatus(text, Severity::NoteLine);
  } else if (kind >= 8 && kind < kLogKindCount) {
    ReportStatus(LogHeadline(kind), Severity::NoteLine);
    ReportStatus(fmt::format("   (Check {} for detailed information)", path), Severity::NoteLine);
  } else if (kind >= 3 && kind <= 7) {
    ReportStatus(LogHeadline(kind), Severity::NoteLine);
    ReportStatus(fmt::format("   (Check item {} of {} for detailed information)", number, path),
                 Severity::NoteLine);
  }
}

int Reporter::ShowMessage(std::string_view text, int type) {
  ReportView* view = view_.load();
  // Without a view no box appears and the answer is Cancel.
  return view == nullptr ? answer::kCancel : view->ShowMessageBox(text, kMessageCaption, type);
}

void Reporter::WarnAndReport(std::string_view text) {
  if (ReportView* view = view_.load()) view->ShowMessageBox(text, kWarningCaption, box::kOk | box::kIconExclamation);
  ReportStatus(text, Severity::ErrorLine);
}

void Reporter::WarnAndLog(int kind, std::string_view text) {
  if (ReportView* view = view_.load()) view->ShowMessageBox(text, kWarningCaption, box::kOk | box::kIconExclamation);
  LogEvent(kind, text);
}

}  // namespace vx3::text
