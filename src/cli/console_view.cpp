/*
 * Implements the presenter's main view on the console. Each window call becomes a text line or a
 * JSON event through CliOutput, or is answered from what the command line gave. Status text
 * arrives in pieces and is split into lines under mutex_, and an unfinished tail waits in
 * pendingLine_. After a listing head, later lines can be diverted into listing_ for read --out.
 * Control texts, chip results, counters and the series line are kept so the CLI can query them
 * after a job. Output is written outside mutex_, and nothing is written while muted_ is set.
 */
#include "cli/console_view.h"

#include <array>
#include <cctype>
#include <string_view>

#include "app/control_ids.h"
#include "device_select/device_chooser.h"
#include "platform/ascii_case.h"
#include "platform/utf8_path.h"
#include "ui_text/message_box.h"

namespace vx3::cli {

namespace {

namespace ctl = app::ctl;

// A status line that starts with the first of these and ends with the second is taken as the head
// of a read-back listing.
constexpr std::string_view kListingHeadStart = "Check ";
constexpr std::string_view kListingHeadEnd = " for all datas";

// The window's labels that a script wants to read, with the control of their caption.
struct Field {
  int id;
  int captionId;
  std::string_view name;
};
// Only these controls produce field events; every other control's text is only stored.
constexpr std::array kFields = {
    Field{ctl::kDeviceName, ctl::kDeviceGroup, "device"},
    Field{ctl::kFileName, ctl::kFileNameCaption, "file"},
    Field{ctl::kChecksum, ctl::kChecksumCaption, "checksum"},
    Field{ctl::kDriverVersion, ctl::kDriverVersionCaption, "driver_version"},
};

// None, and any value not listed, gives "none".
std::string_view VerdictName(app::MainView::Verdict verdict) {
  switch (verdict) {
    case app::MainView::Verdict::Pass: return "pass";
    case app::MainView::Verdict::Fail: return "fail";
    case app::MainView::Verdict::Unknown: return "unknown";
    case app::MainView::Verdict::NoSerial: return "no_serial";
    case app::MainView::Verdict::Running: return "running";
    case app::MainView::Verdict::NotRun: return "not_run";
    case app::MainView::Verdict::NoChip: return "no_chip";
    case app::MainView::Verdict::None: break;
  }
  return "none";
}

// The first run of four hexadecimal digits of a checksum label ("  F02A Security"), or null.
nlohmann::ordered_json ChecksumValue(std::string_view label) {
  constexpr std::size_t kDigits = 4;
  // Leading blanks are skipped, so "  f02a Security" gives "F02A". "F02" or "F02A1" gives null,
  // because four digits must be followed by a blank or the end.
  const std::size_t start = label.find_first_not_of(' ');
  if (start == std::string_view::npos || label.size() - start < kDigits) return nullptr;
  std::string digits(label.substr(start, kDigits));
  for (char& c : digits) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return nullptr;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::size_t after = start + kDigits;
  if (after < label.size() && label[after] != ' ') return nullptr;
  return digits;
}

bool IsListingHead(std::string_view line) {
  return line.starts_with(kListingHeadStart) && line.ends_with(kListingHeadEnd);
}

}  // namespace

void ConsoleView::CaptureListing(bool capture) {
  const std::lock_guard lock(mutex_);
  captureListing_ = capture;
  // capturing_ is reset so that a new capture waits for a fresh listing head.
  capturing_ = false;
  // The listing taken stays until TakeListing; a new capture starts empty.
  if (capture) listing_.clear();
}

std::string ConsoleView::TakeListing() {
  const std::lock_guard lock(mutex_);
  return std::move(listing_);
}

ConsoleView::ChipResult ConsoleView::LastChipResult() const {
  const std::lock_guard lock(mutex_);
  return chip_;
}

void ConsoleView::ClearChipResult() {
  const std::lock_guard lock(mutex_);
  chip_ = {};
}

std::string ConsoleView::JobCounters() const {
  const std::lock_guard lock(mutex_);
  return jobCounters_;
}

std::string ConsoleView::TodayCounters() const {
  const std::lock_guard lock(mutex_);
  return todayCounters_;
}

std::string ConsoleView::SeriesLine() const {
  const std::lock_guard lock(mutex_);
  return seriesLine_;
}

void ConsoleView::StatusLines(std::string_view text) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    // status_ keeps all the text for StatusText, while pendingLine_ keeps only what is not yet
    // split into lines.
    status_ += text;
    pendingLine_ += text;
    std::size_t start = 0;
    // A pendingLine_ of "a\r\nb" yields the line "a" and keeps "b" for the next call.
    for (std::size_t end = pendingLine_.find('\n'); end != std::string::npos; end = pendingLine_.find('\n', start)) {
      std::string line = pendingLine_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = end + 1;
      // Once capture has begun, each later line goes to the listing instead of the output until
      // CaptureListing is called again. The head line itself is still shown.
      if (capturing_) {
        listing_ += line;
        listing_ += '\n';
        continue;
      }
      if (captureListing_ && IsListingHead(line)) capturing_ = true;
      lines.push_back(std::move(line));
    }
    // Only the split lines are erased; the unended rest stays for the next call.
    pendingLine_.erase(0, start);
  }
  // Lines are written after the lock is released. While muted, the text is still kept in status_
  // and in the listing.
  if (muted_.load()) return;
  for (const std::string& line : lines) output_.EventOrLine({{"event", "status"}, {"text", line}}, line);
}

void ConsoleView::AppendStatusText(std::string_view text) { StatusLines(text); }

void ConsoleView::SetStatusText(std::string_view text) {
  {
    const std::lock_guard lock(mutex_);
    // Setting the text replaces the box, so the old text and any unfinished tail are dropped
    // before the new text is split.
    status_.clear();
    pendingLine_.clear();
  }
  StatusLines(text);
  // A text without a final line end is a whole line of the box all the same.
  std::string rest;
  {
    const std::lock_guard lock(mutex_);
    // The tail left unended is written as a line of its own and cleared, so it does not join later
    // appended text.
    rest = std::move(pendingLine_);
    pendingLine_.clear();
  }
  if (!rest.empty() && !muted_.load()) output_.EventOrLine({{"event", "status"}, {"text", rest}}, rest);
}

std::string ConsoleView::StatusText() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

int ConsoleView::ShowMessageBox(std::string_view text, std::string_view caption, int type) {
  // Nobody is there to answer: the box's default button, the first one unless the box names the
  // second. Of the boxes whose default is No, --no-serial answers Yes to the one question whether
  // chips are programmed without serial numbers, never to another (adopting a copied record).
  const bool yesNo = (type & text::box::kButtonMask) == text::box::kYesNo;
  // A Yes/No box answers Yes by default and answers No only when its second button is the default;
  // any other box answers OK.
  const bool defaultNo = yesNo && (type & text::box::kDefaultMask) == text::box::kDefaultSecond;
  bool allowed = false;
  std::optional<std::string> reworded;
  {
    std::lock_guard lock(answersMutex_);
    // The no-serial answer needs an exact, non-empty text match.
    allowed = !noSerialQuestion_.empty() && text == noSerialQuestion_;
    if (reword_) reworded = reword_(text);
  }
  // With the second button as default, the answer is Yes only for the allowed no-serial question.
  // A Yes/No box whose first button is the default always answers Yes.
  const bool yes = yesNo && (!defaultNo || allowed);
  const int answer = !yesNo ? text::answer::kOk : yes ? text::answer::kYes : text::answer::kNo;
  // A reworded message is written as an error instead of a message event, and its answer is not
  // shown.
  if (reworded && !muted_.load()) {
    output_.Error(*reworded);
  } else if (!muted_.load()) {
    output_.EventOrLine({{"event", "message"}, {"caption", std::string(caption)}, {"text", PlainLines(text)},
                         {"answer", !yesNo ? "ok" : yes ? "yes" : "no"}},
                        std::string(caption) + ": " + std::string(text));
  }
  return answer;
}

void ConsoleView::LogEntryWritten(int kind, std::uint32_t number, std::string_view text) {
  if (muted_.load()) return;
  nlohmann::ordered_json event = {{"event", "log"}, {"kind", kind}, {"text", PlainLines(text)}};
  // A zero number is left out of the event.
  if (number != 0) event["number"] = number;
  output_.Event(event);
  // The text mode shows the log through its status lines, as the window does; --verbose adds
  // the entries as written.
  output_.LogLine("log: " + PlainLines(text));
}

void ConsoleView::SetControlText(int id, std::string_view text) {
  std::string caption;
  {
    const std::lock_guard lock(mutex_);
    std::string& held = controls_[id];
    // An unchanged text returns early, so setting the same text again writes no duplicate event.
    if (held == text) return;
    held = text;
    for (const Field& field : kFields) {
      // The caption is read from controls_, so it shows only if its caption control was set
      // earlier.
      if (field.id == id) caption = controls_[field.captionId];
    }
  }
  // An emptied field is stored but not announced.
  if (muted_.load() || text.empty()) return;
  for (const Field& field : kFields) {
    if (field.id != id) continue;
    nlohmann::ordered_json event = {{"event", "field"}, {"name", field.name}, {"text", std::string(text)}};
    // A checksum is four upper-case hexadecimal digits in every event; the label's spacing and
    // the security note after it stay in the text.
    if (id == ctl::kChecksum) event["value"] = ChecksumValue(text);
    // A blank joins caption and text unless the caption is empty or already ends in one.
    output_.EventOrLine(event, caption + (caption.empty() || caption.back() == ' ' ? "" : " ") + std::string(text));
  }
}

std::string ConsoleView::ControlText(int id) const {
  const std::lock_guard lock(mutex_);
  const auto found = controls_.find(id);
  return found == controls_.end() ? std::string() : found->second;
}

void ConsoleView::ShowProgressWindow(std::string_view caption, std::string_view label) {
  {
    const std::lock_guard lock(mutex_);
    // The caption is kept for SetProgress, whose calls do not carry one.
    progressCaption_ = caption;
  }
  if (muted_.load()) return;
  output_.ProgressEvent({{"event", "progress"}, {"caption", std::string(caption)}, {"percent", 0}, {"text", std::string(label)}});
  output_.Bar(caption, 0, label);
}

void ConsoleView::SetProgress(int percent, std::string_view text) {
  std::string caption;
  {
    const std::lock_guard lock(mutex_);
    caption = progressCaption_;
  }
  if (muted_.load()) return;
  output_.ProgressEvent({{"event", "progress"}, {"caption", caption}, {"percent", percent}, {"text", std::string(text)}});
  output_.Bar(caption, percent, text);
}

void ConsoleView::HideProgressWindow() { output_.EndBar(); }

// The command line's image is returned whatever folder is passed.
std::filesystem::path ConsoleView::ChooseImageFile(const std::filesystem::path&) { return image_; }

bool ConsoleView::RunDeviceChooser(device_select::DeviceChooser& chooser) {
  // The device given is looked for in every series, as the operator would scroll through them.
  const int seriesCount = static_cast<int>(chooser.seriesList().size());
  for (int series = 0; series < seriesCount; ++series) {
    chooser.SelectSeries(series);
    const std::vector<std::string>& types = chooser.typeList();
    for (std::size_t type = 0; type < types.size(); ++type) {
      // Types are matched ignoring case. The first series and type that match are selected and
      // confirmed.
      if (!platform::EqualsIgnoringCase(types[type], device_)) continue;
      chooser.SelectType(static_cast<int>(type));
      chooser.Confirm();
      return true;
    }
  }
  // deviceMissed_ is set only here and is never reset.
  deviceMissed_ = true;
  return false;
}

bool ConsoleView::RunRollingCodeDialog(rolling::RollingDialog& dialog) {
  // The dialog's own controls take the choices, so that OK applies them as a click would.
  class Controls final : public rolling::RollingDialogView {
   public:
    void SetText(int id, std::string_view text) override { texts[id] = text; }
    std::string Text(int id) const override {
      const auto found = texts.find(id);
      return found == texts.end() ? std::string() : found->second;
    }
    void Enable(int, bool) override {}
    void SetChecked(int id, bool checked) override { checks[id] = checked; }
    bool IsChecked(int id) const override {
      const auto found = checks.find(id);
      return found != checks.end() && found->second;
    }
    std::map<int, std::string> texts;
    std::map<int, bool> checks;
  } controls;
  dialog.Start(controls);
  if (rolling_.method) {
    // radio starts as kNotUsed, so any method other than AutoInc and RunExe selects Not Used.
    int radio = rolling::dlg::kNotUsed;
    if (*rolling_.method == rolling::RollingMethod::AutoInc) radio = rolling::dlg::kAutoInc;
    if (*rolling_.method == rolling::RollingMethod::RunExe) radio = rolling::dlg::kRunExe;
    // Exactly one radio is checked before OnMethodRadio, as a click would leave them.
    for (const int id : {rolling::dlg::kAutoInc, rolling::dlg::kRunExe, rolling::dlg::kNotUsed}) {
      controls.SetChecked(id, id == radio);
    }
    dialog.OnMethodRadio(controls, radio);
  }
  // The verify box is touched only when the command line gave a value, so the dialog's own state
  // stays otherwise.
  if (rolling_.verify) controls.SetChecked(rolling::dlg::kVerify, *rolling_.verify);
  dialog.OnOk(controls);
  // The dialog is always confirmed, as though OK had been clicked.
  return true;
}

void ConsoleView::ShowChipResult(Verdict verdict, std::string_view verdictText, std::string_view detail) {
  const std::lock_guard lock(mutex_);
  chip_ = {verdict, std::string(verdictText), std::string(detail)};
}

void ConsoleView::ShowCounters(std::string_view jobLine, std::string_view todayLine) {
  const std::lock_guard lock(mutex_);
  jobCounters_ = jobLine;
  todayCounters_ = todayLine;
}

void ConsoleView::ShowSeries(std::string_view line) {
  const std::lock_guard lock(mutex_);
  seriesLine_ = line;
}

bool ConsoleView::ChooseExport(const std::filesystem::path&, std::string_view, bool, const ExportTexts&, ExportChoice&) {
  // The command line exports through the record itself (ledger export).
  return false;
}

// The verdict's name in the JSON events.
std::string_view VerdictNameOf(app::MainView::Verdict verdict) { return VerdictName(verdict); }

}  // namespace vx3::cli
