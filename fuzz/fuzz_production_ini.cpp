// Fuzzes the station's settings file beside the record (Writer_Log/production.ini,
// [Production] Station=): the input is the file. The station's name is the file's when it gives
// one (UTF-8, within the profile's value limit), else the host name, and a name given by the
// caller wins; the name goes into the record's CSV export as one field that reads back as the
// name (behind an apostrophe when a spreadsheet would take it for a formula); a new name stored
// as an adoption stores it is the name read afterwards.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ledger/sqlite_ledger.h"
#include "platform/ini_profile.h"
#include "platform/legacy_text.h"

using namespace vx3;

namespace {

// One RFC 4180 field: quoted with doubled quotes inside, or bare without a comma, a quote or a
// line break. nullopt when `field` is not exactly one field.
std::optional<std::string> ReadCsvField(std::string_view field) {
  if (field.empty() || field.front() != '"') {
    if (field.find_first_of(",\"\r\n") != std::string_view::npos) return std::nullopt;
    return std::string(field);
  }
  std::string text;
  for (std::size_t at = 1; at < field.size(); ++at) {
    if (field[at] != '"') {
      text += field[at];
      continue;
    }
    if (at + 1 == field.size()) return text;
    if (field[at + 1] != '"') return std::nullopt;
    text += '"';
    ++at;
  }
  return std::nullopt;  // no closing quote
}

std::size_t CodePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string hostName = ledger::StationName(fuzz::WorkDir() / "nowhere", "");
  const std::filesystem::path folder = fuzz::WorkDir() / ledger::kLedgerFolder;
  const std::filesystem::path file = folder / ledger::kStationSettingsFileName;
  fuzz::WriteBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

  const std::string name = ledger::StationName(folder, "");
  const std::optional<std::string> given =
      platform::ReadProfileString(file, ledger::kStationSection, ledger::kStationKey);
  fuzz::Require(name == (given && !given->empty() ? *given : hostName), "the file's name, else the host name");
  fuzz::Require(platform::IsValidUtf8(name), "the name is UTF-8");
  fuzz::Require(CodePoints(name) <= platform::kProfileValueMaxChars, "the name is cut at the value limit");
  fuzz::Require(ledger::StationName(folder, "BENCH-2") == "BENCH-2", "a name given by the caller wins");

  const std::optional<std::string> exported = ReadCsvField(ledger::CsvTextField(name));
  fuzz::Require(exported.has_value(), "the name is one field of the export");
  const bool formula = !name.empty() && std::string_view("=+-@\t\r").find(name.front()) != std::string_view::npos;
  fuzz::Require(*exported == (formula ? "'" + name : name), "the field reads back as the name");

  // An adoption stores the new name there: it is the name from then on, if the file takes it.
  const std::string adopted = "Line 3 \xE7\xAB\x99 #" + std::to_string(size);
  if (platform::WriteProfileString(file, ledger::kStationSection, ledger::kStationKey, adopted)) {
    fuzz::Require(ledger::StationName(folder, "") == adopted, "the stored name is the station's name");
  }
  return 0;
}
