#include "cli/cli_app.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/load_image_flow.h"
#include "app/main_presenter.h"
#include "app/series_station.h"
#include "app/startup.h"
#include "cli/cli_export.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/console_view.h"
#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "image/image_header.h"
#include "image/image_reader.h"
#include "image/side_files.h"
#include "ledger/ledger_texts.h"
#include "ledger/record_chain.h"
#include "link/bridge_api.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/ini_profile.h"
#include "platform/thread_locale.h"
#include "platform/utf8_path.h"
#include "rolling/rolling_value.h"
#include "ui_text/language.h"
#include "ui_text/program_paths.h"
#include "writer_ops/eeprom_download.h"

namespace vx3::cli {

namespace {

namespace fs = std::filesystem;
using app::CommandResult;
using text::UiText;

std::atomic<bool> gInterrupted{false};

// The name --out takes for standard output.
constexpr std::string_view kStandardOutput = "-";

struct ChipCommandName {
  std::string_view name;
  std::string_view description;
};
constexpr ChipCommandName kChipCommands[] = {
    {"auto-program", "Auto Program (blank check, program, verify) of the chip in the socket, N chips in a row"},
    {"blank-check", "Blank Check (Erase for erasable chips) of the chip in the socket, N chips in a row"},
    {"program", "Program the chip in the socket, N chips in a row"},
    {"verify", "Verify the chip in the socket against the image, N chips in a row"},
};
// The rolling methods by their names on the command line and in the JSON events.
constexpr std::string_view kMethodAutoInc = "auto-inc";
constexpr std::string_view kMethodRunExe = "run-exe";
constexpr std::string_view kMethodCustom = "custom";
constexpr std::string_view kMethodNotUsed = "not-used";
constexpr std::string_view kSwitchOn = "on";
constexpr std::string_view kSwitchOff = "off";
constexpr int kFunctionZero = 0;
constexpr int kFunctionSix = 6;
constexpr std::string_view kLanguageChinese = "zh";
constexpr std::string_view kLanguageEnglish = "en";
constexpr int kChecksumDigits = 4;
constexpr int kInterruptPollMs = 50;
constexpr std::string_view kLanguageVariable = "VX3WT_LANG";
// --count: one chip at least, a million at most (a day of a line runs far fewer).
constexpr long long kMaxCount = 1'000'000;
// A long action says it is alive this often in JSON.
constexpr std::chrono::seconds kHeartbeatInterval{5};
constexpr double kYieldRounding = 10.0;  // yield_percent to 0.1
constexpr std::string_view kNoSuchFile = "there is no such file";

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Waits until `in` has something to read (or its end); false when Ctrl-C came first. A Ctrl-C
// just before the wait is seen too: the wait looks at the flag between short polls.
bool InputReady(std::FILE* in) {
#if defined(_WIN32)
  (void)in;
  return !InterruptRequested();
#else
  pollfd input{fileno(in), POLLIN, 0};
  while (!InterruptRequested()) {
    if (poll(&input, 1, kInterruptPollMs) != 0) return !InterruptRequested();
  }
  return false;
#endif
}

std::string Hex4(std::uint32_t value) { return fmt::format("{:0{}X}", value, kChecksumDigits); }

// A serial value as every event gives it: its hexadecimal digits in upper case without spaces,
// or null when there is none.
nlohmann::ordered_json SerialJson(std::string_view shown) {
  std::string digits;
  for (const char c : shown) {
    if (c == ' ') continue;
    digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (digits.empty() || digits == "-") return nullptr;
  return digits;
}

double RoundedYield(double percent) { return std::round(percent * kYieldRounding) / kYieldRounding; }

struct Options {
  std::string command;
  std::string image;
  std::string device;
  std::optional<int> function;
  std::optional<std::string> rollingMethod;
  std::optional<std::string> rollingVerify;
  int count = 1;
  std::string countText = "1";  // as given: checked by the program, which says what it takes
  bool untilFail = false;
  bool noWait = false;
  bool noSerial = false;  // program without the serial numbers that the rolling INI cannot give
  std::string out;
  std::string dump;    // info: the image as the Writer gets it, to this file
  std::string format;  // of --out and --dump; empty: from the file's extension
  std::string ledgerCommand;
  std::string csv;
  std::optional<std::int64_t> job;
  bool today = false;
  bool all = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool progress = false;  // progress events in JSON
  std::string dataDir;
  std::string lang;  // --lang, else VX3WT_LANG, else English
  std::string series;  // a series settings file instead of the one beside the rolling INI
  std::string station;  // ledger adopt: the new station's name
  std::string admin;    // series init: the administrator's connection string
  std::vector<std::string> grants;  // series init: the users given the station role
};

// The commands that talk to the Writer: each takes the Writer's lock.
bool UsesWriter(std::string_view command) { return command != "info" && command != "ledger" && command != "devices"; }

// The first event of every JSON run: what reads the events, which program wrote them, and the
// folders it works in (null when not known yet).
nlohmann::ordered_json HelloEvent(std::string_view command, const nlohmann::ordered_json& programDir,
                                  const nlohmann::ordered_json& dataDir, const nlohmann::ordered_json& bridge) {
  return {{"event", "hello"},   {"schema", kEventSchemaVersion}, {"version", VX3WT_VERSION_TEXT},
          {"command", command.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command)},
          {"program_dir", programDir}, {"data_dir", dataDir}, {"bridge", bridge}};
}

// Sends a "heartbeat" event every few seconds while it lives (JSON only), so that a script
// waiting on a long action can tell a busy run from a hung one.
class Heartbeat {
 public:
  explicit Heartbeat(CliOutput& output) : output_(output) {
    if (!output_.json()) return;
    thread_ = std::thread([this] { Beat(); });
  }
  ~Heartbeat() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  void Beat() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kHeartbeatInterval, [this] { return stopped_; })) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      lock.unlock();
      output_.Event({{"event", "heartbeat"}, {"elapsed_ms", elapsed.count()}});
      lock.lock();
    }
  }

  CliOutput& output_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

ChipCommand ChipCommandOf(std::string_view name) {
  if (name == "auto-program") return ChipCommand::AutoProgram;
  if (name == "blank-check") return ChipCommand::BlankCheck;
  if (name == "program") return ChipCommand::Program;
  if (name == "verify") return ChipCommand::Verify;
  if (name == "read") return ChipCommand::Read;
  return ChipCommand::None;
}

// The device named by the image or given, as the window's two load buttons take them.
void PrepareLoadFlow(app::AppContext& context, ConsoleView& view, const fs::path& image, const std::string& device) {
  view.AnswerImage(image);
  view.AnswerDevice(device);
  context.state.useChooser = !device.empty();
  context.state.directLoad = device.empty();
}

// The outcome of a load flow run without the Writer, judged as Device / Load judges it.
bool ImageLoaded(const app::AppContext& context) {
  const image::LoadedImage& image = context.image;
  return !image.fileMissing && !image.deviceFilesMissing && image.loadOk && !image.deviceName.empty() &&
         !image.imagePath.empty();
}

class CliRun final : public app::StartupHost {
 public:
  CliRun(const Options& options, const CliHost& host, CliOutput& output)
      : options_(options), host_(host), output_(output) {}

  void ShowStartupMessage(std::string_view text, std::string_view caption) override {
    SayHello(nullptr);
    output_.Error(std::string(caption) + ": " + std::string(text));
    code_ = ExitCode::Internal;
  }

  // The hello event, once, before any other.
  void SayHello(const app::AppContext* context) {
    if (helloSaid_) return;
    helloSaid_ = true;
    const std::string command =
        options_.ledgerCommand.empty() ? options_.command : options_.command + " " + options_.ledgerCommand;
    if (context == nullptr) {
      output_.Event(HelloEvent(command, nullptr, nullptr, nullptr), Weight::Answer);
      return;
    }
    const app::RunState& state = context->state;
    const fs::path bridge = state.BridgeDir() / platform::PathFromUtf8(link::kBridgeFolder) /
                            platform::PathFromUtf8(std::string(link::kBridgeBaseName) + std::string(link::kBridgeExtension));
    output_.Event(HelloEvent(command, platform::PathToUtf8(state.programDir), platform::PathToUtf8(state.DataDir()),
                             platform::PathToUtf8(bridge)),
                  Weight::Answer);
  }
  bool HelloSaid() const { return helloSaid_; }

  void RunMainWindow(app::AppContext& context) override {
    SayHello(&context);
    const Heartbeat heartbeat(output_);
    // A command that talks to the Writer holds it for its whole run, taken before the record
    // opens; another program holding it refuses the command before anything reaches the Writer.
    // Reading the record and an image's information take no lock.
    const bool writerRefused =
        UsesWriter(options_.command) && !context.writerAccess.Take(context.state.DataDir(), *context.environment);
    ConsoleView view(output_);
    app::MainPresenter presenter(context, view);
    // The window's start state is no news on the command line: only what the record's opening
    // found is said.
    view.SetMuted(true);
    presenter.OnInitWindow();
    if (options_.lang == kLanguageChinese) presenter.SwitchToChinese();
    view.SetMuted(false);
    // A language file with lines that cannot be read is said all the same: its texts are English.
    if (const std::string line = text::UnreadableTextLine(context.language); !line.empty()) {
      output_.EventOrLine({{"event", "status"}, {"text", line}}, line);
    }
    // A series settings file named but not there, or not readable: the series meant is not
    // joined, and no chip may get a value the local INI would give instead.
    if (!options_.series.empty()) {
      const app::SeriesFileCheck check = app::CheckSeriesFile(platform::PathFromUtf8(options_.series));
      if (check.state != app::SeriesFileCheck::State::Readable) {
        const std::string_view reason =
            check.state == app::SeriesFileCheck::State::Missing ? kNoSuchFile : std::string_view(check.reason);
        output_.Error(Language(context).Format(text::IDS_Cli_SeriesFileUnreadable, {options_.series, reason}));
        code_ = ExitCode::ImageError;
        return;
      }
    }
    if (writerRefused) {
      output_.Error(context.writerAccess.RefusalText(context.language));
      code_ = ExitCode::WriterInUse;
      return;
    }
    ReportRecordOpening(context);
    code_ = Dispatch(context, view, presenter);
    presenter.WaitForWriterJobs();
  }

  ExitCode code() const { return code_; }

 private:
  const text::Language& Language(const app::AppContext& context) const { return context.language; }

  void ReportRecordOpening(app::AppContext& context) {
    for (const std::string& note : context.record.Notes(context.language)) {
      output_.EventOrLine({{"event", "status"}, {"text", note}}, note);
    }
  }

  ExitCode Dispatch(app::AppContext& context, ConsoleView& view, app::MainPresenter& presenter) {
    const std::string& command = options_.command;
    if (command == "info") return Info(context, view);
    if (command == "load") return Load(context, view, presenter);
    if (command == "read") return Read(context, view, presenter);
    if (command == "ledger") return Ledger(context, view);
    if (command == "devices") {
      return ListDevices(output_, Language(context), context.state.programDir, context.state.DataDir());
    }
    return ChipBatch(context, view, presenter);
  }

  // ---- info ----

  ExitCode Info(app::AppContext& context, ConsoleView& view) {
    if (const std::optional<ExitCode> refused = RefuseImageArgument(context)) return *refused;
    view.RewordMessages(ImageMessageRewording(Language(context), options_.image));
    PrepareLoadFlow(context, view, platform::PathFromUtf8(options_.image), options_.device);
    context.image.loadOk = true;
    // A dump to standard output has it to itself in text mode: the load's lines only if it fails.
    const bool dumpAlone = options_.dump == kStandardOutput && !output_.json();
    view.SetMuted(dumpAlone);
    app::LoadImageFlow(context, view);
    view.SetMuted(false);
    if (!ImageLoaded(context)) {
      if (dumpAlone) output_.Error(PlainLines(view.StatusText()));
      return LoadRefused(context, view);
    }
    const image::LoadedImage& image = context.image;
    rolling::RollingSettings& rolling = context.rolling;
    const bool rollingOn = rolling.method != rolling::RollingMethod::NotUsed && rolling.address != 0;
    nlohmann::ordered_json event = {{"event", "image"},
                            {"device", image.deviceName},
                            {"file", platform::PathToUtf8(image.imagePath)},
                            {"checksum", Hex4(image.checksum)},
                            {"secured_checksum", Hex4(image.securedChecksum)},
                            {"security", image.securityEnabled},
                            {"rom_words", image.romWords}};
    const std::optional<std::uint32_t> version = FormatVersion(image);
    event["format_version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json rollingEvent = {{"on", rollingOn}};
    std::string rollingText = "off";
    if (rollingOn) {
      const bool byteWords = rolling::IsByteWordDevice(image.deviceName);
      const std::string value = rolling::FormatRollingDisplay(rolling.value, rolling, byteWords);
      const std::string step = rolling::FormatRollingDisplay(rolling.step, rolling, byteWords);
      rollingEvent.update({{"method", MethodName(rolling.method)},
                           {"address", rolling.address},
                           {"word_length", rolling.wordLength},
                           {"order", rolling.lowWordFirst ? rolling::kOrderLowFirst : rolling::kOrderHighFirst},
                           {"value", SerialJson(value)},
                           {"step", SerialJson(step)},
                           {"verify_without_rolling", rolling.verifyWithoutRolling},
                           {"ini", platform::PathToUtf8(rolling.iniPath)}});
      rollingText = fmt::format("{} at 0x{:X}, {} words, {}, value {}, step {}", MethodName(rolling.method),
                                rolling.address, rolling.wordLength,
                                rolling.lowWordFirst ? rolling::kOrderLowFirst : rolling::kOrderHighFirst, value, step);
    }
    event["rolling"] = rollingEvent;
    if (output_.json()) {
      output_.Event(event, Weight::Answer);
    } else if (!dumpAlone) {
      output_.Line(fmt::format("Device           : {}", image.deviceName), Weight::Answer);
      output_.Line(fmt::format("File             : {}", platform::PathToUtf8(image.imagePath)), Weight::Answer);
      output_.Line(fmt::format("Checksum         : {}", Hex4(image.checksum)), Weight::Answer);
      output_.Line(fmt::format("Secured checksum : {}", Hex4(image.securedChecksum)), Weight::Answer);
      output_.Line(fmt::format("Security         : {}", image.securityEnabled ? "enabled" : "disabled"), Weight::Answer);
      output_.Line(fmt::format("Format version   : {}", version ? std::to_string(*version) : std::string("-")), Weight::Answer);
      output_.Line(fmt::format("Rolling code     : {}", rollingText), Weight::Answer);
    }
    return options_.dump.empty() ? ExitCode::Success : Dump(context);
  }

  // info --dump: the ROM bytes the load would send to the Writer, in the format asked for.
  ExitCode Dump(const app::AppContext& context) {
    const image::LoadedImage& image = context.image;
    std::vector<std::uint8_t> bytes;
    if (!writer_ops::EepromRomBytes(image, bytes)) {
      output_.Error(Language(context).Format(text::IDS_Cli_FileNotRead,
                                             {platform::PathToUtf8(image.imagePath), std::strerror(errno)}));
      return ExitCode::ImageError;
    }
    const image::ExportFormat format = ChosenFormat(options_.format, options_.dump);
    if (std::string why; !WriteOutput(options_.dump, FormattedBytes(format, bytes, image.deviceName), host_.out, why)) {
      output_.Error(Language(context).Format(text::IDS_Cli_FileNotWritten, {options_.dump, why}));
      return ExitCode::ImageError;
    }
    if (options_.dump == kStandardOutput) return ExitCode::Success;
    const std::string written =
        Language(context).Format(text::IDS_Cli_DumpWritten, {options_.dump, image::ExportFormatName(format)});
    output_.EventOrLine({{"event", "status"}, {"text", written}}, written);
    return ExitCode::Success;
  }

  static std::string_view MethodName(rolling::RollingMethod method) {
    switch (method) {
      case rolling::RollingMethod::AutoInc:
      case rolling::RollingMethod::AutoIncDefault: return kMethodAutoInc;
      case rolling::RollingMethod::RunExe: return kMethodRunExe;
      case rolling::RollingMethod::Custom: return kMethodCustom;
      case rolling::RollingMethod::NotUsed: break;
    }
    return kMethodNotUsed;
  }

  // The format version of a .VX3 header; none for a raw image.
  static std::optional<std::uint32_t> FormatVersion(const image::LoadedImage& image) {
    if (!image.hasHeader) return std::nullopt;
    std::array<std::uint8_t, image::kHeaderBytes> bytes{};
    std::ifstream file(image.imagePath, std::ios::binary);
    const std::streamoff offset = image.wrappedLayout ? static_cast<std::streamoff>(image::kWrapPrefixBytes) : 0;
    if (!file || !file.seekg(offset) || !file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
      return std::nullopt;
    }
    return image::ParseImageHeader(bytes).formatVersion;
  }

  // The command line's own word on an IMAGE that cannot be loaded (a folder, no such file, a raw
  // image without --device), said before the window's load flow would say the window's.
  std::optional<ExitCode> RefuseImageArgument(const app::AppContext& context) {
    const std::optional<std::string> refusal =
        ImageArgumentRefusal(Language(context), platform::PathFromUtf8(options_.image), !options_.device.empty());
    if (!refusal) return std::nullopt;
    output_.Error(*refusal);
    return ExitCode::ImageError;
  }

  // A load that ended before the Writer: the device given was not offered, or the image failed.
  ExitCode LoadRefused(const app::AppContext& context, const ConsoleView& view) {
    if (view.DeviceMissed()) {
      const std::string text = DeviceNotOfferedText(
          Language(context), options_.device,
          OfferedDevices(context.state.programDir, context.state.DataDir(), Language(context)));
      output_.EventOrLine({{"event", "status"}, {"text", text}}, text);
    }
    return ExitCode::ImageError;
  }

  // ---- load ----

  ExitCode Load(app::AppContext& context, ConsoleView& view, app::MainPresenter& presenter) {
    if (const std::optional<ExitCode> refused = RefuseImageArgument(context)) return *refused;
    view.RewordMessages(ImageMessageRewording(Language(context), options_.image));
    if (options_.function == kFunctionZero) presenter.OnFunction0Clicked();
    if (options_.function == kFunctionSix) presenter.OnFunction6Clicked();
    PrepareLoadFlow(context, view, platform::PathFromUtf8(options_.image), options_.device);
    RollingChoice choice;
    if (options_.rollingMethod == kMethodAutoInc) choice.method = rolling::RollingMethod::AutoInc;
    if (options_.rollingMethod == kMethodRunExe) choice.method = rolling::RollingMethod::RunExe;
    if (options_.rollingMethod == kMethodNotUsed) choice.method = rolling::RollingMethod::NotUsed;
    if (options_.rollingVerify) choice.verify = *options_.rollingVerify == kSwitchOn;
    view.AnswerRolling(choice);
    if (options_.device.empty()) {
      presenter.OnOneKeyLoad();
    } else {
      presenter.OnDeviceLoad();
    }
    presenter.WaitForWriterJobs();
    const CommandResult result = context.state.lastResult.load();
    const fs::path dataDir = context.state.DataDir();
    if (result != CommandResult::Ok || !ImageLoaded(context)) {
      // The Writer may hold a half-made job now: no later command may take the one before as loaded.
      if (result != CommandResult::ImageError && result != CommandResult::NoWriter) ForgetSession(dataDir);
      if (result == CommandResult::Ok) return LoadRefused(context, view);
      if (result == CommandResult::ImageError && view.DeviceMissed()) return LoadRefused(context, view);
      return ExitCodeOf(result, ChipCommand::None);
    }
    CliSession session;
    session.image = fs::absolute(context.image.imagePath);
    session.device = options_.device;
    session.offlineFunction = context.state.offlineFunction.load();
    session.checksum = context.image.checksum;
    session.job = context.record.job.load();
    session.erasable = context.state.erasableChip.load();
    if (!SaveSession(dataDir, session)) {
      const std::string text = Language(context).Format(
          text::IDS_Cli_FileNotWritten, {platform::PathToUtf8(SessionFile(dataDir)), std::string_view("I/O error")});
      output_.Error(text);
      return ExitCode::Internal;
    }
    return InterruptRequested() ? ExitCode::Interrupted : ExitCode::Success;
  }

  // ---- The commands after a load: the loaded image again, without touching the Writer ----

  std::optional<ExitCode> RestoreLoad(app::AppContext& context, ConsoleView& view) {
    const std::optional<CliSession> session = LoadSession(context.state.DataDir());
    if (!session) {
      output_.Error(Language(context).Text(text::IDS_Cli_NothingLoaded));
      return ExitCode::NotLoaded;
    }
    view.SetMuted(true);
    PrepareLoadFlow(context, view, session->image, session->device);
    context.image.loadOk = true;
    app::LoadImageFlow(context, view);
    view.SetMuted(false);
    if (!ImageLoaded(context) || context.image.checksum != session->checksum) {
      output_.Error(Language(context).Format(text::IDS_Cli_ImageChanged, {platform::PathToUtf8(session->image)}));
      return ExitCode::ImageError;
    }
    context.state.offlineFunction = session->offlineFunction;
    context.state.erasableChip = session->erasable;
    context.state.loadAttempted = true;
    context.record.job = session->job;
    // The shared series of the job again, with the block the record holds.
    if (std::string refusal; !context.series.ResumeJob(context, refusal)) context.record.SetJobRefusal(refusal);
    return std::nullopt;
  }

  // ---- auto-program, blank-check, program, verify ----

  void StartChipCommand(app::MainPresenter& presenter, ChipCommand command) {
    switch (command) {
      case ChipCommand::AutoProgram: presenter.OnAutoProgram(); break;
      case ChipCommand::BlankCheck: presenter.OnBlankCheck(); break;
      case ChipCommand::Program: presenter.OnProgram(); break;
      case ChipCommand::Verify: presenter.OnVerify(); break;
      case ChipCommand::Read: presenter.OnRead(); break;
      case ChipCommand::None: break;
    }
    presenter.WaitForWriterJobs();
  }

  // Failures after which the next chip cannot fare better.
  static bool StopsBatch(CommandResult result) {
    return result == CommandResult::NoWriter || result == CommandResult::LinkFailed ||
           result == CommandResult::SerialRefused ||
           result == CommandResult::NotReady || result == CommandResult::ImageError ||
           result == CommandResult::FirmwareFailed || result == CommandResult::JobFailed;
  }

  // Waits for the operator to put the next chip in; false when the batch ends here.
  bool WaitForNextChip(const app::AppContext& context, int next) {
    if (options_.noWait) return !InterruptRequested();
    const std::string prompt = Language(context).Format(text::IDS_Cli_NextChip, {next, options_.count});
    if (output_.json()) {
      output_.Event({{"event", "prompt"}, {"text", prompt}, {"chip", next}});
    } else {
      std::fprintf(host_.err, "%s\n", prompt.c_str());
      std::fflush(host_.err);
    }
    // The end of the input ends the batch, as does Ctrl-C while waiting.
    for (;;) {
      if (!InputReady(host_.in)) return false;
      const int c = std::fgetc(host_.in);
      if (c == EOF || InterruptRequested()) return false;
      if (c == '\n') return true;
    }
  }

  ExitCode ChipBatch(app::AppContext& context, ConsoleView& view, app::MainPresenter& presenter) {
    if (const std::optional<ExitCode> refused = RestoreLoad(context, view)) return *refused;
    const ChipCommand command = ChipCommandOf(options_.command);
    view.AllowNoSerial(options_.noSerial ? Language(context).Text(text::IDS_NoSerial_Question) : std::string());
    // Unbuffered, so that the wait for Enter sees on the descriptor what has not been read yet.
    if (!options_.noWait) std::setvbuf(host_.in, nullptr, _IONBF, 0);
    std::optional<ExitCode> firstFailure;
    Counts counts;
    bool interrupted = false;
    for (int chip = 1; chip <= options_.count; ++chip) {
      if (chip > 1 && !WaitForNextChip(context, chip)) {
        interrupted = true;
        break;
      }
      view.ClearChipResult();
      StartChipCommand(presenter, command);
      const CommandResult result = context.state.lastResult.load();
      const app::ChipStage stage = result == CommandResult::Ok ? app::ChipStage::None : context.state.lastStage.load();
      const ExitCode code = ExitCodeOf(result, command, stage);
      const ConsoleView::ChipResult shown = view.LastChipResult();
      counts.Add(context.record.lastChip());
      ReportChip(context, chip, shown, code, stage);
      if (code != ExitCode::Success && !firstFailure) firstFailure = code;
      if (code != ExitCode::Success && (options_.untilFail || StopsBatch(result))) break;
      if (InterruptRequested()) {
        interrupted = chip < options_.count;
        break;
      }
    }
    // The record's counters as they stand now, even when no command reached a chip.
    ReportCounters(context, view);
    const std::string summary = Language(context).Format(
        text::IDS_Cli_ChipSummary,
        {options_.command, counts.done, counts.passed, counts.failed, counts.unknown, counts.notRun, counts.noChip});
    summaryCounts_ = counts;
    if (!output_.json()) output_.Line(summary, Weight::Answer);
    if (firstFailure) return *firstFailure;
    if (interrupted) {
      output_.EventOrLine({{"event", "status"}, {"text", Language(context).Text(text::IDS_Cli_Interrupted)}},
                          Language(context).Text(text::IDS_Cli_Interrupted));
      return ExitCode::Interrupted;
    }
    return ExitCode::Success;
  }

  // The counters event: the record's figures of the job and of today, the series' block, and
  // the lines the window shows; in text mode the lines.
  void ReportCounters(app::AppContext& context, ConsoleView& view) {
    app::ShowCounters(context, view);
    const std::string lines[] = {view.JobCounters(), view.TodayCounters(), view.SeriesLine()};
    if (!output_.json()) {
      for (const std::string& line : lines) {
        if (!line.empty()) output_.Line(line);
      }
      return;
    }
    ledger::CounterSet counters;
    ledger::ProductionLedger* record = context.record.ledger();
    const bool read = record != nullptr && static_cast<bool>(record->ReadCounters(context.record.job, counters));
    nlohmann::ordered_json event = {{"event", "counters"},
                                    {"job", read ? CountersJson(counters.job) : nlohmann::ordered_json(nullptr)},
                                    {"today", read ? CountersJson(counters.today) : nlohmann::ordered_json(nullptr)}};
    if (const std::optional<app::SeriesStation::BlockFigures> figures = context.series.Figures(context)) {
      event["series"] = {{"name", figures->series},
                         {"block_first", figures->first ? SerialJson(*figures->first) : nullptr},
                         {"block_last", figures->last ? SerialJson(*figures->last) : nullptr},
                         {"left", figures->left},
                         {"conflicts", figures->conflicts}};
    } else {
      event["series"] = nullptr;
    }
    event["text"] = {{"job", lines[0]}, {"today", lines[1]}, {"series", lines[2]}};
    output_.Event(event);
  }

  static nlohmann::ordered_json CountersJson(const ledger::Counters& c) {
    return nlohmann::ordered_json{{"done", c.done},
                                  {"passed", c.passed},
                                  {"failed", c.failed},
                                  {"unknown", c.unknown},
                                  {"standalone", c.standalone},
                                  {"yield_percent", RoundedYield(c.yieldPercent)},
                                  {"last_serial", SerialJson(c.lastSerial)}};
  }

  void ReportChip(const app::AppContext& context, int chip, const ConsoleView::ChipResult& shown, ExitCode code,
                  app::ChipStage stage) {
    const std::optional<app::ProductionRecord::LastChip> last = context.record.lastChip();
    const bool shownAny = shown.verdict != app::MainView::Verdict::None;
    // Only a chip that was reached got its value; the value of one that was not stays free.
    const bool reached = last && !last->running && ledger::ReachedChip(last->outcome);
    nlohmann::ordered_json event = {{"event", "chip"},
                            {"command", options_.command},
                            {"index", chip},
                            {"count", options_.count},
                            {"result", VerdictNameOf(shown.verdict)},
                            {"exit_code", ToInt(code)},
                            {"code_name", ExitCodeName(code)}};
    const std::string_view stageName = StageName(stage);
    event["stage"] = stageName.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(stageName);
    event["serial"] = reached && last ? SerialJson(last->value) : nlohmann::ordered_json(nullptr);
    const std::string text = Language(context).Format(
        text::IDS_Cli_ChipLine, {chip, options_.count, shownAny ? shown.verdictText : std::string(ExitCodeName(code)),
                                 shown.detail});
    output_.EventOrLine(event, text);
  }

  // ---- read ----

  ExitCode Read(app::AppContext& context, ConsoleView& view, app::MainPresenter& presenter) {
    if (const std::optional<ExitCode> refused = RestoreLoad(context, view)) return *refused;
    view.CaptureListing(true);
    StartChipCommand(presenter, ChipCommand::Read);
    view.CaptureListing(false);
    const ExitCode code = ExitCodeOf(context.state.lastResult.load(), ChipCommand::Read);
    std::string listing = view.TakeListing();
    if (code != ExitCode::Success) return code;
    // The bytes the read got, as it left them in the read-back file: the summary's figures, and
    // the data of every format but the listing.
    const fs::path file = image::ReadBackFileName(context.image, context.state.DataDir(), false);
    std::vector<std::uint8_t> bytes;
    std::string unread;
    const bool bytesRead = ReadWholeFile(file, bytes, unread);
    if (bytesRead) ReportReadFigures(context, bytes);
    const image::ExportFormat format = ChosenFormat(options_.format, options_.out);
    if (format != image::ExportFormat::Listing) {
      if (!bytesRead) {
        output_.Error(Language(context).Format(text::IDS_Cli_FileNotRead, {platform::PathToUtf8(file), unread}));
        return ExitCode::ReadFailed;
      }
      listing = FormattedBytes(format, bytes, context.image.deviceName);
    }
    // Written whole or not at all: a file that is there is complete; a device or a pipe named by
    // --out gets the bytes, and is never swapped for a file; "-" is standard output.
    if (std::string why; !WriteOutput(options_.out, listing, host_.out, why)) {
      output_.Error(Language(context).Format(text::IDS_Cli_FileNotWritten, {options_.out, why}));
      return ExitCode::ReadFailed;
    }
    if (options_.out == kStandardOutput) return InterruptRequested() ? ExitCode::Interrupted : ExitCode::Success;
    const std::string written =
        format == image::ExportFormat::Listing
            ? Language(context).Format(text::IDS_Cli_ListingWritten, {options_.out})
            : Language(context).Format(text::IDS_Cli_ReadBackWritten, {options_.out, image::ExportFormatName(format)});
    output_.EventOrLine({{"event", "status"}, {"text", written}}, written);
    return InterruptRequested() ? ExitCode::Interrupted : ExitCode::Success;
  }

  // The read's figures for the summary: its bytes and their 16-bit sum.
  void ReportReadFigures(const app::AppContext& context, const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    const ReadFigures figures{static_cast<std::int64_t>(bytes.size()), Hex4(sum & 0xFFFFU)};
    readFigures_ = figures;
    if (!output_.json()) {
      output_.Line(Language(context).Format(text::IDS_Cli_ReadSummary, {figures.bytes, figures.checksum}),
                   Weight::Answer);
    }
  }

  // ---- ledger stats | export ----

  ExitCode Ledger(app::AppContext& context, ConsoleView& view) {
    if (!host_.recordInBuild) {
      output_.Error(Language(context).Text(text::IDS_Cli_NoRecord));
      return ExitCode::NoRecord;
    }
    ledger::ProductionLedger* record = context.record.ledger();
    if (record == nullptr) {
      output_.Error(Language(context).Format(text::IDS_Ledger_NotOpen, {context.record.error()}));
      return ExitCode::SerialRefused;
    }
    ledger::JobId job = options_.job.value_or(0);
    if (!options_.job) {
      if (const std::optional<CliSession> session = LoadSession(context.state.DataDir())) job = session->job;
    }
    context.record.job = job;
    if (options_.ledgerCommand == "stats") return Stats(context, view, *record, job);
    if (options_.ledgerCommand == "sync") return Sync(context, view, *record);
    if (options_.ledgerCommand == "adopt") return Adopt(context);
    if (options_.ledgerCommand == "verify") return Verify(context, *record);
    ledger::ExportScope scope = ledger::ExportScope::Job;
    if (options_.today) scope = ledger::ExportScope::Today;
    if (options_.all) scope = ledger::ExportScope::All;
    if (const std::optional<ExitCode> refused = RefuseUnknownJob(context, *record, job)) return *refused;
    if (scope == ledger::ExportScope::Job && job == 0) {
      output_.Error(Language(context).Text(text::IDS_Cli_NoJob));
      return ExitCode::Usage;
    }
    const ledger::LedgerStatus status = record->ExportCsv(scope, job, platform::PathFromUtf8(options_.csv));
    if (!status) {
      output_.Error(Language(context).Format(text::IDS_Ledger_ExportFailed, {status.error}));
      return ExitCode::SerialRefused;
    }
    const std::string done = Language(context).Format(text::IDS_Ledger_Exported, {options_.csv});
    output_.EventOrLine({{"event", "status"}, {"text", done}}, done);
    return ExitCode::Success;
  }

  // The rows the record holds for the serial server are sent now (the loaded job's series, or
  // the one --series names); what stays queued is said.
  ExitCode Sync(app::AppContext& context, ConsoleView& view, ledger::ProductionLedger& record) {
    // A copy's rows are the original station's: it sends nothing (the note at start says why).
    if (!context.record.CopiedFrom().empty()) return ExitCode::SerialRefused;
    if (const std::optional<ExitCode> refused = RestoreLoad(context, view)) return *refused;
    context.series.Close(context, true);
    std::int64_t queued = 0;
    if (ledger::LedgerOutbox* outbox = record.Outbox()) {
      if (const ledger::LedgerStatus status = outbox->QueuedCount(queued); !status) {
        output_.Error(Language(context).Format(text::IDS_Ledger_NotOpen, {status.error}));
        return ExitCode::SerialRefused;
      }
    }
    const std::string text = Language(context).Format(text::IDS_Cli_SeriesQueued, {queued});
    output_.EventOrLine({{"event", "sync"}, {"queued_rows", queued}, {"text", text}}, text, Weight::Answer);
    return queued == 0 ? ExitCode::Success : ExitCode::SerialRefused;
  }

  // The record's chain of row hashes, and at a station of a series (the --series file, else the
  // one beside the loaded job's rolling INI) the serial server's copy of them. No Writer, no load.
  ExitCode Verify(app::AppContext& context, ledger::ProductionLedger& record) {
    const text::Language& language = Language(context);
    ledger::RecordChain* chain = record.Chain();
    if (chain == nullptr) {
      output_.Error(language.Text(text::IDS_Cli_NoRecord));
      return ExitCode::NoRecord;
    }
    fs::path file = platform::PathFromUtf8(options_.series);
    if (file.empty()) {
      if (const std::optional<CliSession> session = LoadSession(context.state.DataDir())) {
        file = app::SeriesSettingsPath(image::RollingIniPath(session->image));
      }
    }
    // Why the server's copy was not compared, when a series is meant and it could not be.
    std::string notCompared;
    std::unique_ptr<ledger::SeriesServer> server;
    std::string station;
    std::string token;
    if (!file.empty()) {
      const app::SeriesSettingsRead read = app::ReadSeriesSettings(file);
      ledger::LedgerOutbox* outbox = record.Outbox();
      if (!read.error.empty()) {
        notCompared = read.error;
      } else if (!read.settings) {
        // No settings file: no series, the record alone.
      } else if (const std::string copied = context.record.CopiedFrom(); !copied.empty()) {
        // A copy's rows on the server are the original station's.
        notCompared = ledger::CopyRefusalText(language, copied);
      } else if (outbox == nullptr || !context.seriesOpener) {
        notCompared = language.Text(text::IDS_Cli_SeriesNotInBuild);
      } else if (const ledger::LedgerStatus tokenRead = outbox->Token(token); !tokenRead) {
        notCompared = tokenRead.error;
      } else {
        station = outbox->Station();
        server = context.seriesOpener(read.settings->connection);
        if (server == nullptr) {
          notCompared = language.Text(text::IDS_Cli_SeriesNotInBuild);
        } else {
          server->SetNoticeSink([&context](const std::string& notice) {
            context.reporter.LogAside(context.language.Format(text::IDS_Ledger_SeriesNotice, {notice}));
          });
        }
      }
    }
    const ledger::ServerRowPages pages = [&](std::int64_t after, std::size_t limit,
                                             std::vector<ledger::StationRowHash>& rows) {
      return server->RowHashes(station, token, after, limit, rows);
    };
    ledger::ChainReport report;
    ledger::SeriesStatus serverStatus;
    if (const ledger::LedgerStatus status = chain->VerifyChain(server ? &pages : nullptr, station, report, serverStatus);
        !status) {
      output_.Error(language.Format(text::IDS_Ledger_NotOpen, {status.error}));
      return ExitCode::SerialRefused;
    }
    if (server && !report.server) notCompared = app::SeriesFailureText(language, serverStatus);

    const std::string verdict = ledger::ChainVerdictText(language, report);
    std::vector<std::string> notes;
    if (report.unchained > 0) notes.push_back(ledger::ChainStartText(language, report.unchained));
    if (report.server) notes.push_back(ledger::ChainServerText(language, *report.server));
    if (output_.json()) {
      nlohmann::ordered_json first = nullptr;
      if (report.first) {
        const std::string_view how = ledger::ServerDifferenceName(report.first->server);
        first = {{"table", report.first->table},
                 {"row_id", report.first->rowId},
                 {"fault", ledger::ChainFaultName(report.first->fault)},
                 {"server", how.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(how)}};
      }
      nlohmann::ordered_json compared = nullptr;
      if (report.server) {
        compared = {{"station", report.server->station},
                    {"compared", report.server->compared},
                    {"queued", report.server->queued},
                    {"unhashed", report.server->unhashed}};
      }
      output_.Event({{"event", "ledger_verify"},
                     {"agrees", report.Agrees()},
                     {"rows", report.rows},
                     {"links", report.links},
                     {"unchained", report.unchained},
                     {"differences", report.differences},
                     {"first", first},
                     {"server", compared},
                     {"text", verdict},
                     {"notes", notes}},
                    Weight::Answer);
    } else {
      output_.Line(verdict, Weight::Answer);
      for (const std::string& note : notes) output_.Line(note, Weight::Answer);
    }
    if (!notCompared.empty()) output_.Error(language.Format(text::IDS_Cli_VerifyNotCompared, {notCompared}));
    if (!report.Agrees()) return ExitCode::RecordTampered;
    return notCompared.empty() ? ExitCode::Success : ExitCode::ServerFailed;
  }

  // A record copied from another PC or folder becomes a new station here; one made here is left
  // as it is.
  ExitCode Adopt(app::AppContext& context) {
    if (context.record.CopiedFrom().empty()) {
      const std::string text = Language(context).Text(text::IDS_Cli_NotACopy);
      output_.EventOrLine({{"event", "adopt"}, {"adopted", false}, {"text", text}}, text, Weight::Answer);
      return ExitCode::Success;
    }
    if (const ledger::LedgerStatus adopted = context.record.Adopt(options_.station); !adopted) {
      output_.Error(Language(context).Format(text::IDS_Ledger_NotAdopted, {adopted.error}));
      return ExitCode::SerialRefused;
    }
    const std::string text = Language(context).Text(text::IDS_Ledger_Adopted);
    output_.EventOrLine({{"event", "adopt"}, {"adopted", true}, {"text", text}}, text, Weight::Answer);
    if (!options_.station.empty()) {
      const std::string named = Language(context).Format(text::IDS_Cli_StationNamed, {options_.station});
      output_.EventOrLine({{"event", "status"}, {"text", named}}, named);
    }
    return ExitCode::Success;
  }

  // A job asked for by its id must be one the record holds: zeros for a mistyped id would read
  // as a job that made no chip, an empty export as one that has no rows.
  std::optional<ExitCode> RefuseUnknownJob(const app::AppContext& context, ledger::ProductionLedger& record,
                                           ledger::JobId job) {
    if (!options_.job) return std::nullopt;
    bool exists = false;
    if (const ledger::LedgerStatus status = record.HasJob(job, exists); !status) {
      output_.Error(Language(context).Format(text::IDS_Ledger_NotOpen, {status.error}));
      return ExitCode::SerialRefused;
    }
    if (exists) return std::nullopt;
    output_.Error(Language(context).Format(text::IDS_Cli_NoSuchJob, {job}));
    return ExitCode::Usage;
  }

  ExitCode Stats(app::AppContext& context, ConsoleView& view, ledger::ProductionLedger& record, ledger::JobId job) {
    if (const std::optional<ExitCode> refused = RefuseUnknownJob(context, record, job)) return *refused;
    ledger::CounterSet counters;
    if (const ledger::LedgerStatus status = record.ReadCounters(job, counters); !status) {
      output_.Error(Language(context).Format(text::IDS_Ledger_NotOpen, {status.error}));
      return ExitCode::SerialRefused;
    }
    // Values this station's Writer used on its own that the serial server found on another
    // station's blocks: duplicates on the line.
    std::int64_t conflicts = 0;
    if (record.Blocks() != nullptr) record.Blocks()->ConflictCount({}, conflicts);
    app::ShowCounters(context, view);
    if (output_.json()) {
      output_.Event({{"event", "stats"},
                     {"job_id", job},
                     {"job", CountersJson(counters.job)},
                     {"today", CountersJson(counters.today)},
                     {"conflicts", conflicts}},
                    Weight::Answer);
    } else {
      output_.Line(view.JobCounters(), Weight::Answer);
      output_.Line(view.TodayCounters() +
                       (conflicts > 0 ? Language(context).Format(text::IDS_Ledger_SeriesConflicts, {conflicts}) : ""),
                   Weight::Answer);
    }
    return ExitCode::Success;
  }

  const Options& options_;
  const CliHost& host_;
  CliOutput& output_;
  ExitCode code_ = ExitCode::Internal;
  bool helloSaid_ = false;

 public:
  // What the commands of a batch came to: `done` counts the chips reached (passed, failed or of
  // unknown outcome), as the record's counters do; a command that reached no chip counts apart.
  struct Counts {
    int done = 0;
    int passed = 0;
    int failed = 0;
    int unknown = 0;
    int notRun = 0;
    int noChip = 0;
    void Add(const std::optional<app::ProductionRecord::LastChip>& chip) {
      if (!chip || chip->running || chip->outcome == ledger::Outcome::NotRun) {
        ++notRun;
        return;
      }
      switch (chip->outcome) {
        case ledger::Outcome::Pass: ++passed; break;
        case ledger::Outcome::Fail: ++failed; break;
        case ledger::Outcome::Unknown: ++unknown; break;
        case ledger::Outcome::NoChip: ++noChip; return;
        case ledger::Outcome::NotRun: return;
      }
      ++done;
    }
  };
  std::optional<Counts> summaryCounts_;
  struct ReadFigures {
    std::int64_t bytes = 0;
    std::string checksum;
  };
  std::optional<ReadFigures> readFigures_;
};

#if !defined(_WIN32)
void OnInterrupt(int /*signal*/) {
  // A second Ctrl-C ends the process at once: the record's values of unknown outcome are kept
  // as such at the next start.
  if (gInterrupted.exchange(true)) std::_Exit(ToInt(ExitCode::Interrupted));
}
// The reader of standard output went away (`| head -1`): the run ends as at Ctrl-C, after the
// exchange under way. Every later write to the pipe raises it again, which is no second Ctrl-C.
void OnBrokenPipe(int /*signal*/) { gInterrupted.store(true); }
#else
void OnInterrupt(int signal) {
  if (gInterrupted.exchange(true)) std::_Exit(ToInt(ExitCode::Interrupted));
  std::signal(signal, OnInterrupt);
}
#endif

void AddCommonOptions(CLI::App& command, Options& options) {
  command.add_flag("--json", options.json, "One JSON object per line on standard output for every event");
  command.add_option("--lang", options.lang, "Language of the texts (default: $VX3WT_LANG, else en)")
      ->check(CLI::IsMember({std::string(kLanguageEnglish), std::string(kLanguageChinese)}));
  command.add_option("--series", options.series,
                     "A shared series' settings file, used instead of the one beside the rolling INI");
  CLI::Option* quiet = command.add_flag("--quiet,-q", options.quiet, "Only the command's answer, errors and the summary");
  CLI::Option* verbose = command.add_flag("--verbose,-v", options.verbose,
                                          "Every status line and log entry (and progress events with --json)");
  quiet->excludes(verbose);
  command.add_flag("--progress", options.progress, "Progress events with --json (off by default)");
  command.add_option("--data-dir", options.dataDir,
                     "The data folder: log, production record, settings (default: $VX3WT_DATA_DIR, else the "
                     "program's own)");
}

// What a usage error needs before the options are parsed: whether JSON was asked for, and the
// language.
struct EarlyOptions {
  bool json = false;
  std::string lang;
};
EarlyOptions ScanEarlyOptions(int argc, const char* const* argv, const std::string& languageDefault) {
  EarlyOptions early{false, languageDefault};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") early.json = true;
    if (arg == "--lang" && i + 1 < argc) early.lang = argv[i + 1];
    if (arg.starts_with("--lang=")) early.lang = std::string(arg.substr(std::string_view("--lang=").size()));
  }
  if (early.lang != kLanguageChinese) early.lang = std::string(kLanguageEnglish);
  return early;
}

// Points `language` at the texts of `lang` ("en" or "zh"): the program folder's language file.
void UseLanguageOf(const CliHost& host, std::string_view lang, text::Language& language) {
  if (lang == kLanguageChinese && host.programPath && host.programPath->has_parent_path()) {
    platform::SystemEnvironment environment;
    const text::ProgramFolders folders =
        text::ResolveProgramFolders(host.programPath->parent_path(), app::BuiltInstallLayout(), environment);
    language.SetFile(folders.programDir / platform::PathFromUtf8(text::kLanguageFolder) /
                     platform::PathFromUtf8(text::kChineseFileName));
  }
}

// The texts of the language asked for, for usage errors: the language file of the program's
// folder, else the built-in English.
std::string UsageText(const CliHost& host, const EarlyOptions& early, text::UiText key,
                      std::initializer_list<text::FormatArg> args = {}) {
  text::Language language;
  UseLanguageOf(host, early.lang, language);
  return language.Format(key, args);
}

// A usage error: the reason and the hint on standard error, or with --json the hello, an error
// event and the summary on standard output.
int UsageError(const CliHost& host, const EarlyOptions& early, std::string_view command, std::string_view reason) {
  if (early.json) {
    CliOutput output(host.out, host.err, true, false);
    output.Event(HelloEvent(command, nullptr, nullptr, nullptr), Weight::Answer);
    output.Error(reason);
    output.Event({{"event", "summary"},
                  {"command", command.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command)},
                  {"exit_code", ToInt(ExitCode::Usage)},
                  {"result", ExitCodeName(ExitCode::Usage)}},
                 Weight::Answer);
    return ToInt(ExitCode::Usage);
  }
  std::fprintf(host.err, "%s: %s\n", std::string(kCliProgramName).c_str(), std::string(reason).c_str());
  std::fprintf(host.err, "%s\n", UsageText(host, early, text::IDS_Cli_UsageHint).c_str());
  return ToInt(ExitCode::Usage);
}

// series init: the serial server's layout and roles, made or brought up to this version by its
// administrator. No Writer, no production record: it may run on the server's own machine.
int SeriesInit(const CliHost& host, const Options& options, CliOutput& output, const std::string& commandName) {
  text::Language language;
  UseLanguageOf(host, options.lang, language);
  output.Event(HelloEvent(commandName, nullptr, nullptr, nullptr), Weight::Answer);
  ExitCode code = ExitCode::Success;
  ledger::SeriesStatus status;
  ledger::SeriesInitReport report;
  if (!host.seriesInitializer) {
    status.status = ledger::LedgerStatus::Failed(language.Text(text::IDS_Cli_SeriesNotInBuild));
  } else {
    ledger::SeriesInitOptions init;
    init.grants = options.grants;
    // What the server says while it works (a role or table that is there already) is no news.
    init.notices = [](const std::string&) {};
    status = host.seriesInitializer(options.admin, init, report);
  }
  if (!status) {
    output.Error(language.Format(text::IDS_Cli_SeriesInitFailed, {app::SeriesFailureText(language, status)}));
    code = ExitCode::ServerFailed;
  } else {
    const std::string owner(ledger::kSeriesOwnerRole);
    const std::string station(ledger::kSeriesStationRole);
    std::string said;
    if (report.fromVersion == 0) {
      said = language.Format(text::IDS_Cli_SeriesInitMade, {report.toVersion, owner, station});
    } else if (report.fromVersion < report.toVersion) {
      said = language.Format(text::IDS_Cli_SeriesInitUpgraded, {report.fromVersion, report.toVersion});
    } else {
      said = language.Format(text::IDS_Cli_SeriesInitCurrent, {report.toVersion});
    }
    if (!report.granted.empty()) {
      std::string users;
      for (const std::string& user : report.granted) users += (users.empty() ? "" : ", ") + user;
      said += " " + language.Format(text::IDS_Cli_SeriesGranted, {station, users});
    }
    nlohmann::ordered_json event = {{"event", "series_init"},
                                    {"from_version", nullptr},
                                    {"to_version", report.toVersion},
                                    {"owner_role", owner},
                                    {"station_role", station},
                                    {"granted", report.granted},
                                    {"text", said}};
    if (report.fromVersion > 0) event["from_version"] = report.fromVersion;
    output.EventOrLine(event, said, Weight::Answer);
  }
  output.Summary({{"event", "summary"},
                  {"command", commandName},
                  {"exit_code", ToInt(code)},
                  {"result", ExitCodeName(code)}});
  return ToInt(code);
}

// --count as given: a whole number from 1 to kMaxCount, digits only.
std::optional<int> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 7 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const long long value = std::stoll(std::string(text));
  if (value < 1 || value > kMaxCount) return std::nullopt;
  return static_cast<int>(value);
}

// --format of read --out and info --dump.
CLI::Option* AddFormatOption(CLI::App& command, Options& options) {
  return command
      .add_option("--format", options.format,
                  "listing, bin (raw bytes), ihex (Intel HEX) or srec (Motorola S-records), lines ending in LF; "
                  "default from FILE's extension: .hex ihex, .s19 or .srec srec, .bin bin, else listing")
      ->check(CLI::Validator([](std::string& value) { return FormatRefusal(value); }, "FORMAT"));
}

}  // namespace

void InstallInterruptHandler() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for Enter between chips ends at Ctrl-C.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal ends the run as Ctrl-C does.
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction pipe = {};
  pipe.sa_handler = OnBrokenPipe;
  sigemptyset(&pipe.sa_mask);
  pipe.sa_flags = 0;
  sigaction(SIGPIPE, &pipe, nullptr);
#endif
}

bool InterruptRequested() { return gInterrupted.load(); }

int RunCli(int argc, const char* const* argv, const CliHost& host) {
  Options options;
  platform::SystemEnvironment environment;
  const std::string languageDefault = environment.Variable(kLanguageVariable).value_or(std::string());
  const EarlyOptions early = ScanEarlyOptions(argc, argv, languageDefault);
  CLI::App cli{"VX3WT command line: load an image into the Writer and program chips, for scripts and test stations",
               std::string(kCliProgramName)};
  cli.require_subcommand(1);
  cli.set_help_all_flag("--help-all", "Help of every command");
  cli.set_version_flag("--version", std::string(kCliProgramName) + " " + VX3WT_VERSION_TEXT, "The program's version");
  AddCommonOptions(cli, options);

  CLI::App* info = cli.add_subcommand("info", "Load IMAGE as the window does and print what it holds (no Writer)");
  info->add_option("IMAGE", options.image, "The image file (.VX3 or .BIN)")->required();
  info->add_option("--device", options.device, "The device, as Choose Device lists it (needed for a .BIN image)");
  CLI::Option* dump = info->add_option(
      "--dump", options.dump, "Write the image's ROM bytes as the Writer gets them to FILE (\"-\": standard output)");
  AddFormatOption(*info, options)->needs(dump);

  cli.add_subcommand("devices",
                     "The devices Choose Device offers: series, type, whether the INC file is there (no Writer)");

  CLI::App* load = cli.add_subcommand("load", "Load IMAGE into the Writer: firmware, EEPROM job, rolling code");
  load->add_option("IMAGE", options.image, "The image file (.VX3 or .BIN)")->required();
  load->add_option("--device", options.device, "The device, as Choose Device lists it (needed for a .BIN image)");
  load->add_option("--function", options.function, "Off-line function: 0 (blank check, program, verify) or 6 (program, verify)")
      ->check(CLI::IsMember({kFunctionZero, kFunctionSix}));
  load->add_option("--rolling-method", options.rollingMethod, "Rolling code method instead of the INI's")
      ->check(CLI::IsMember({std::string(kMethodAutoInc), std::string(kMethodRunExe), std::string(kMethodNotUsed)}));
  load->add_option("--rolling-verify", options.rollingVerify, "Verify the ROM without the rolling code")
      ->check(CLI::IsMember({std::string(kSwitchOn), std::string(kSwitchOff)}));

  std::vector<CLI::App*> chipCommands;
  for (const ChipCommandName& command : kChipCommands) {
    CLI::App* chip = cli.add_subcommand(std::string(command.name), std::string(command.description));
    chipCommands.push_back(chip);
    // Taken as text: the program checks it and says what it takes.
    chip->add_option("--count", options.countText, "How many chips, one after the other (1 to 1000000)");
    chip->add_flag("--until-fail", options.untilFail, "Stop at the first chip that fails");
    chip->add_flag("--no-wait", options.noWait, "Do not wait for Enter between chips");
    // Taken by every chip command, so that a script can give it to all; only the two that
    // program chips ask the question it answers.
    chip->add_flag("--no-serial", options.noSerial,
                   "Program chips without serial numbers when the rolling INI asks for ones that cannot be made");
  }

  CLI::App* read = cli.add_subcommand("read", "Read the chip back: its listing to FILE, its checksum printed");
  read->add_option("--out", options.out, "The listing file (\"-\": standard output)")->required();
  AddFormatOption(*read, options);

  CLI::App* ledger = cli.add_subcommand("ledger", "The production record");
  ledger->require_subcommand(1);
  CLI::App* stats = ledger->add_subcommand("stats", "The counters of the job and of today");
  stats->add_option("--job", options.job, "The job's id (default: the loaded job)");
  CLI::App* sync = ledger->add_subcommand("sync", "Send the rows waiting for the serial server now");
  CLI::App* adopt = ledger->add_subcommand(
      "adopt", "Make a record copied from another PC or folder a new station here (its values are never given again)");
  adopt->add_option("--station", options.station, "The new station's name on the serial server (Writer_Log/production.ini)");
  CLI::App* verify = ledger->add_subcommand(
      "verify", "Check the record's chain of row hashes, and at a station of a series the serial server's copy");
  CLI::App* exportCommand = ledger->add_subcommand("export", "Write the record as CSV");
  exportCommand->add_option("--csv", options.csv, "The CSV file")->required();
  CLI::Option* jobOption = exportCommand->add_option("--job", options.job, "The job's id (default: the loaded job)");
  CLI::Option* todayOption = exportCommand->add_flag("--today", options.today, "Today's actions");
  CLI::Option* allOption = exportCommand->add_flag("--all", options.all, "The whole record");
  jobOption->excludes(todayOption)->excludes(allOption);
  todayOption->excludes(allOption);

  CLI::App* series = cli.add_subcommand("series", "The shared series' serial server");
  series->require_subcommand(1);
  CLI::App* seriesInit = series->add_subcommand(
      "init", "Make or upgrade the serial server's tables and roles (its administrator, once per program version)");
  seriesInit->add_option("--admin", options.admin,
                         "The administrator's connection string (a user that may make roles and own the tables)")
      ->required();
  seriesInit->add_option("--grant", options.grants, "A user (login role) that gets the station role; repeatable");
  seriesInit->add_flag("--json", options.json, "One JSON object per line on standard output for every event");
  seriesInit->add_option("--lang", options.lang, "Language of the texts (default: $VX3WT_LANG, else en)")
      ->check(CLI::IsMember({std::string(kLanguageEnglish), std::string(kLanguageChinese)}));

  for (CLI::App* command : {info, load, read, stats, sync, adopt, verify, exportCommand}) AddCommonOptions(*command, options);
  for (CLI::App* command : cli.get_subcommands({})) {
    if (command != info && command != load && command != read && command != ledger && command != series) {
      AddCommonOptions(*command, options);
    }
  }

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForAllHelp&) {
    // --help-all: every command with its options.
    std::fputs(cli.help("", CLI::AppFormatMode::All).c_str(), host.out);
    return ToInt(ExitCode::Success);
  } catch (const CLI::CallForVersion& version) {
    // --version: one line, "vx3wt-cli 1.2.0", whatever else was given.
    std::fprintf(host.out, "%s\n", version.what());
    return ToInt(ExitCode::Success);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      // --help: the help of the command it follows.
      std::fputs(cli.help().c_str(), host.out);
      return ToInt(ExitCode::Success);
    }
    const std::vector<CLI::App*> given = cli.get_subcommands();
    return UsageError(host, early, given.empty() ? std::string() : given.front()->get_name(), error.what());
  }
  const CLI::App* chosen = cli.get_subcommands().front();
  options.command = chosen->get_name();
  if (chosen == ledger) options.ledgerCommand = ledger->get_subcommands().front()->get_name();
  if (chosen == series) options.ledgerCommand = series->get_subcommands().front()->get_name();
  const std::string commandName =
      options.ledgerCommand.empty() ? options.command : options.command + " " + options.ledgerCommand;
  if (std::find(chipCommands.begin(), chipCommands.end(), chosen) != chipCommands.end()) {
    const std::optional<int> count = ParseCount(options.countText);
    if (!count) return UsageError(host, early, commandName, UsageText(host, early, text::IDS_Cli_CountRange, {options.countText}));
    options.count = *count;
  }
  // The read's data and the events cannot share standard output.
  if (chosen == read && options.out == kStandardOutput && options.json) {
    return UsageError(host, early, commandName, UsageText(host, early, text::IDS_Cli_DashWithJson));
  }
  if (options.lang.empty()) {
    // The environment's language: one the program does not speak is a usage error, not English.
    if (!languageDefault.empty() && languageDefault != kLanguageEnglish && languageDefault != kLanguageChinese) {
      return UsageError(host, early, commandName,
                        fmt::format("{} must be {} or {}, not \"{}\"", kLanguageVariable, kLanguageEnglish,
                                    kLanguageChinese, languageDefault));
    }
    options.lang = languageDefault.empty() ? std::string(kLanguageEnglish) : languageDefault;
  }
  // The data folder given wins over the environment's.
  if (!options.dataDir.empty()) environment.SetVariable(text::kDataFolderVariable, options.dataDir);

  const Verbosity verbosity = options.quiet ? Verbosity::Quiet : options.verbose ? Verbosity::Verbose : Verbosity::Normal;
  CliOutput output(host.out, host.err, options.json, IsTerminal(host.err), verbosity, options.progress);
  // read --out -: the data alone on standard output, the operator's lines on standard error.
  if (chosen == read && options.out == kStandardOutput) output.TextToError();
  if (chosen == series) return SeriesInit(host, options, output, commandName);
  platform::SystemThreadLocale locale(platform::RefusedLocalesFromEnvironment());
  platform::SystemClock clock;
  app::AppContext context(locale, clock);
  context.ledgerOpener = host.ledgerOpener;
  context.seriesOpener = host.seriesOpener;
  if (!options.series.empty()) context.series.SetSettingsFile(platform::PathFromUtf8(options.series));
  CliRun run(options, host, output);
  ExitCode code = ExitCode::Internal;
  try {
    app::RunApplication(run, context, host.programPath);
    code = run.code();
    // The job goes on in the next command: the block stays held; the rows go to the server now.
    context.series.Close(context, true);
  } catch (const std::exception& error) {
    run.SayHello(nullptr);
    output.Error(fmt::format("{}: {}", kCliProgramName, error.what()));
    code = ExitCode::Internal;
  }
  // A run stopped by a signal says so, even when its last chip failed.
  if (code == ExitCode::Success && InterruptRequested()) code = ExitCode::Interrupted;
  nlohmann::ordered_json summary = {{"event", "summary"},
                            {"command", commandName},
                            {"exit_code", ToInt(code)},
                            {"result", ExitCodeName(code)}};
  if (run.summaryCounts_) {
    summary["chips"] = run.summaryCounts_->done;
    summary["passed"] = run.summaryCounts_->passed;
    summary["failed"] = run.summaryCounts_->failed;
    summary["unknown"] = run.summaryCounts_->unknown;
    summary["not_run"] = run.summaryCounts_->notRun;
    summary["no_chip"] = run.summaryCounts_->noChip;
  }
  if (run.readFigures_) {
    summary["bytes"] = run.readFigures_->bytes;
    summary["checksum"] = run.readFigures_->checksum;
  }
  output.Summary(summary);
  return ToInt(code);
}

}  // namespace vx3::cli
