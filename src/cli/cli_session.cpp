/*
 * Keeps the CLI's loaded-image session across runs in a [Load] section of a profile file in the
 * data folder's log folder. SaveSession writes every key at once, LoadSession reads the keys back
 * one by one, and ForgetSession deletes the file. Numbers are written in fixed hexadecimal or
 * decimal so that ParseNumber can read them strictly. LoadSession gives nothing when the image,
 * the function, the checksum or the job is missing or malformed.
 */
#include "cli/cli_session.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "platform/ini_profile.h"
#include "platform/utf8_path.h"
#include "ui_text/program_paths.h"
#include "ui_text/reporter.h"

namespace vx3::cli {

namespace {

constexpr std::string_view kSection = "Load";
constexpr std::string_view kKeyImage = "Image";
constexpr std::string_view kKeyDevice = "Device";
constexpr std::string_view kKeyFunction = "Function";
constexpr std::string_view kKeyChecksum = "Checksum";
constexpr std::string_view kKeyJob = "Job";
constexpr std::string_view kKeyErasable = "Erasable";
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;

template <typename Number>
std::optional<Number> ParseNumber(const std::optional<std::string>& text, int base) {
  // from_chars must consume every character, so "1F " or "0x1F" is refused. A value that overflows
  // Number is refused as well.
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value, base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A value as the file must hold it to read back the same: the profile reader drops blanks
// around a value and one pair of enclosing quotes, so a value that begins or ends with a blank
// or is enclosed in quotes (an image whose name ends in a space) is written inside quotes.
std::string Stored(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // A value already inside a matching pair of quotes is quoted again, so that the reader's single
  // strip leaves the original quotes in place.
  const bool enclosed =
      value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
  // An empty value is written bare.
  if (value.empty() || (!blank(value.front()) && !blank(value.back()) && !enclosed)) return std::string(value);
  return fmt::format("\"{}\"", value);
}

}  // namespace

std::filesystem::path SessionFile(const std::filesystem::path& dataDir) {
  return dataDir / platform::PathFromUtf8(text::kLogFolder) / platform::PathFromUtf8(kSessionFileName);
}

bool SaveSession(const std::filesystem::path& dataDir, const CliSession& session) {
  // The folder is made first so that the replace has a place to write.
  text::MakeProgramSubfolder(dataDir, text::kLogFolder);
  // Lines end in "\r\n". The function is written as two hexadecimal digits and the checksum as
  // four (0x0A gives 0A, 0xF02A gives F02A), and erasable as 1 or 0.
  const std::string body = fmt::format("[{}]\r\n{}={}\r\n{}={}\r\n{}={:02X}\r\n{}={:04X}\r\n{}={}\r\n{}={}\r\n", kSection, kKeyImage,
                                       Stored(platform::PathToUtf8(session.image)), kKeyDevice, Stored(session.device), kKeyFunction,
                                       session.offlineFunction, kKeyChecksum, session.checksum, kKeyJob, session.job, kKeyErasable, session.erasable ? 1 : 0);
  return platform::ReplaceFileAtomically(SessionFile(dataDir), body);
}

std::optional<CliSession> LoadSession(const std::filesystem::path& dataDir) {
  const std::filesystem::path file = SessionFile(dataDir);
  const std::optional<std::string> image = platform::ReadProfileString(file, kSection, kKeyImage);
  const auto function = ParseNumber<std::uint8_t>(platform::ReadProfileString(file, kSection, kKeyFunction), kHexBase);
  const auto checksum = ParseNumber<std::uint16_t>(platform::ReadProfileString(file, kSection, kKeyChecksum), kHexBase);
  const auto job = ParseNumber<std::int64_t>(platform::ReadProfileString(file, kSection, kKeyJob), kDecimalBase);
  // The image and the three numbers are required. Device and Erasable are optional and default to
  // an empty device and false.
  if (!image || image->empty() || !function || !checksum || !job) return std::nullopt;
  CliSession session;
  session.image = platform::PathFromUtf8(*image);
  session.device = platform::ReadProfileString(file, kSection, kKeyDevice).value_or("");
  session.offlineFunction = *function;
  session.checksum = *checksum;
  session.job = *job;
  // Only the exact text "1" counts as erasable.
  session.erasable = platform::ReadProfileString(file, kSection, kKeyErasable).value_or("0") == "1";
  return session;
}

void ForgetSession(const std::filesystem::path& dataDir) {
  std::error_code ec;
  // The error_code overload means a missing file does not throw; any failure is ignored.
  std::filesystem::remove(SessionFile(dataDir), ec);
}

}  // namespace vx3::cli
