// Fuzzes the series settings file (NAME.SERIES.INI beside a rolling INI): the input is the file.
// Beside it lie the password files a PasswordFile= may name: secret.pw (its owner's only, the
// password kSecret), open.pw (others may read it), empty.pw (an empty first line), the folder
// dir.pw and the pipe fifo.pw. A file gives settings or a reason, never both; the settings
// hold a name, a server and a block size in range; the password file's password is what the
// client reads as the password, and it shows neither in a reason nor in the masked connection
// nor in the check before use.
#include <libpq-fe.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/series_station.h"
#include "fuzz_support.h"
#include "ledger/series_server.h"
#include "platform/ini_profile.h"
#include "platform/legacy_text.h"
#include "platform/utf8_path.h"

using namespace vx3;

namespace {

constexpr std::string_view kSecret = "Fz-Series-Secret-9";

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path dir = fuzz::WorkDir() / "series";
    using std::filesystem::perms;
    fuzz::WriteBytes(dir / "secret.pw", std::string(kSecret) + "\r\nsecond line\n");
    std::filesystem::permissions(dir / "secret.pw", perms::owner_read | perms::owner_write);
    fuzz::WriteBytes(dir / "open.pw", "Fz-Open-Secret\n");
    std::filesystem::permissions(dir / "open.pw", perms::owner_read | perms::owner_write | perms::group_read |
                                                       perms::others_read);
    fuzz::WriteBytes(dir / "empty.pw", "\nFz-Second-Line\n");
    std::filesystem::permissions(dir / "empty.pw", perms::owner_read | perms::owner_write);
    std::filesystem::create_directories(dir / "dir.pw");
    mkfifo((dir / "fifo.pw").c_str(), S_IRUSR | S_IWUSR);
    return dir;
  }();
  return folder;
}

// Whether a value the client reads from `connection` holds the secret (a Server= that spells it
// out, percent-encoded or not, shows it as its own).
bool ServerGivesSecret(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQfreemem(message);
  if (options == nullptr) return false;
  bool found = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr && std::string_view(option->val).find(kSecret) != std::string_view::npos) found = true;
  }
  PQconninfoFree(options);
  return found;
}

bool Readable(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQfreemem(message);
  PQconninfoFree(options);
  return options != nullptr;
}

// The password the client reads from `connection`, if any.
std::optional<std::string> ClientPassword(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQfreemem(message);
  if (options == nullptr) return std::nullopt;
  std::optional<std::string> password;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) password = option->val;
  }
  PQconninfoFree(options);
  return password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = Folder() / "VX3P1020.SERIES.INI";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::WriteBytes(file, input);

  fuzz::Require(app::CheckSeriesFile(file).state == app::SeriesFileCheck::State::Readable, "the file is readable");
  const app::SeriesSettingsRead read = app::ReadSeriesSettings(file);
  fuzz::Require(read.settings.has_value() != !read.error.empty(), "a file gives settings or a reason, never both");
  const bool secretInInput = input.find(kSecret) != std::string_view::npos;
  if (!secretInInput) {
    fuzz::Require(read.error.find(kSecret) == std::string::npos, "a reason never quotes the password file");
  }
  if (!read.settings) return 0;

  const app::SeriesSettings& settings = *read.settings;
  fuzz::Require(settings.file == file, "the settings name their file");
  fuzz::Require(!settings.name.empty() && platform::IsValidUtf8(settings.name), "the series has a name in UTF-8");
  fuzz::Require(!settings.connection.empty(), "the series has a server");
  fuzz::Require(settings.name.find('\0') == std::string::npos && settings.connection.find('\0') == std::string::npos,
                "the client reads the name and the server whole (no NUL cuts them short)");
  fuzz::Require(settings.blockSize >= 1 && settings.blockSize <= app::kMaxBlockSize, "the block size is in range");

  const std::string server =
      platform::ReadProfileString(file, app::kSeriesSection, app::kSeriesServerKey).value_or("");
  const std::string passwordFile =
      platform::ReadProfileString(file, app::kSeriesSection, app::kSeriesPasswordFileKey).value_or("");
  std::filesystem::path named = platform::PathFromUtf8(passwordFile);
  if (named.is_relative()) named = Folder() / named;
  std::error_code ec;
  const bool secretFile = !passwordFile.empty() && std::filesystem::equivalent(named, Folder() / "secret.pw", ec);
  if (passwordFile.empty()) {
    fuzz::Require(settings.connection == server, "without a password file the server is Server=");
  } else if (secretFile) {
    fuzz::Require(settings.connection == app::WithPassword(server, kSecret), "the password file's password is added");
    // In place of any password of Server= itself, wherever the client reads the string at all.
    if (Readable(settings.connection)) {
      fuzz::Require(ClientPassword(settings.connection) == std::string(kSecret),
                    "the client reads the password file's password");
    }
  }

  // Shown or checked, the connection never gives the password file's password away.
  if (secretFile && !secretInInput && !ServerGivesSecret(server)) {
    fuzz::Require(ledger::MaskConnectionPassword(settings.connection).find(kSecret) == std::string::npos,
                  "the masked connection never shows the password file's password");
    fuzz::Require(ledger::ConnectionStringProblem(settings.connection).find(kSecret) == std::string::npos,
                  "the check never quotes the password file's password");
  }
  return 0;
}
