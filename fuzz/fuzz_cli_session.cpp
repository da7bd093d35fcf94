// Fuzzes the command line's session file (Writer_Log/cli_session.ini in the data folder, what
// "vx3wt-cli load" left for the commands after it): the input is the file. A session is taken
// only whole (an image, the off-line function, the checksum and the job, each a number of its
// form); what is taken is what the file says; saved again it reads back the same; forgotten, no
// session is left.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_session.h"
#include "fuzz_support.h"
#include "platform/ini_profile.h"
#include "platform/utf8_path.h"

using namespace vx3;

namespace {

bool Same(const cli::CliSession& a, const cli::CliSession& b) {
  return a.image == b.image && a.device == b.device && a.offlineFunction == b.offlineFunction &&
         a.checksum == b.checksum && a.job == b.job && a.erasable == b.erasable;
}

// Digits of `base` only, up to `max` (a plain check beside the reader's own).
bool Number(const std::optional<std::string>& text, unsigned base, std::uint64_t max) {
  if (!text || text->empty() || text->size() > 18) return false;
  std::uint64_t number = 0;
  for (const char c : *text) {
    const unsigned digit = c >= '0' && c <= '9' ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : 99;
    if (digit >= base) return false;
    number = number * base + digit;
    if (number > max) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dataDir = fuzz::WorkDir();
  const std::filesystem::path file = cli::SessionFile(dataDir);
  fuzz::WriteBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

  const std::optional<cli::CliSession> session = cli::LoadSession(dataDir);
  const auto value = [&](std::string_view key) { return platform::ReadProfileString(file, "Load", key); };
  if (session) {
    fuzz::Require(!session->image.empty(), "a session names its image");
    fuzz::Require(platform::PathToUtf8(session->image) == value("Image"), "the image is the file's");
    fuzz::Require(session->device == value("Device").value_or(""), "the device is the file's");
    fuzz::Require(session->erasable == (value("Erasable") == "1"), "erasable only when the file says 1");

    fuzz::Require(cli::SaveSession(dataDir, *session), "a session is saved");
    const std::optional<cli::CliSession> again = cli::LoadSession(dataDir);
    fuzz::Require(again && Same(*again, *session), "a saved session reads back the same");
  } else {
    const bool whole = !value("Image").value_or("").empty() && Number(value("Function"), 16, 0xFF) &&
                       Number(value("Checksum"), 16, 0xFFFF) && Number(value("Job"), 10, 999'999'999'999'999'999);
    fuzz::Require(!whole, "a whole session is taken");
  }
  cli::ForgetSession(dataDir);
  fuzz::Require(!cli::LoadSession(dataDir), "a forgotten session is gone");
  return 0;
}
