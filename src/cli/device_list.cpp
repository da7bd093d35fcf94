/*
 * Builds the command line's list of the devices the chooser offers, prints it as an aligned text
 * table or as JSON events, and turns a device name that is not offered into a message naming the
 * nearest offered names. OfferedDevices walks the chooser one series at a time. Its result feeds
 * ListDevices, DeviceTable, DeviceEvent and ClosestDevices, and ClosestDevices ranks names with
 * NameDistance and SharedPrefix. Table columns are aligned in terminal columns through
 * DisplayWidth, which decodes UTF-8 with DecodeAt and IsWide. The image texts rebuild the window's
 * localized message around a marker to recover the device it names, and refuse image arguments
 * before any load.
 */
#include "cli/device_list.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <system_error>
#include <tuple>

#include "device_select/device_chooser.h"
#include "image/device_file.h"
#include "image/image_header.h"
#include "image/image_reader.h"
#include "platform/ascii_case.h"
#include "platform/utf8_path.h"
#include "ui_text/language.h"
#include "ui_text/program_paths.h"
#include "ui_text/ui_texts.h"

namespace vx3::cli {

namespace {

namespace fs = std::filesystem;

// Between the column headings of IDS_Cli_DeviceColumns.
constexpr char kHeadingSeparator = '|';
// Series, type and .INC status. Only the last column is left unpadded.
constexpr std::size_t kColumnCount = 3;
constexpr std::string_view kColumnGap = "  ";
constexpr std::string_view kNameSeparator = ", ";
// Stands for the device in the window's message, to find where the device is in it.
constexpr std::string_view kDeviceMarker = "\x01";
// A name is close when it is at most this far away, or half the length of the name given...
constexpr std::size_t kCloseDistance = 2;
// ...or when it shares this many first characters (a series' own prefix, "VX3P").
constexpr std::size_t kClosePrefix = 4;

// Counts leading characters that are equal after ASCII upper-casing; for example "vx3p10" and
// "VX3P20" share 4.
std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && platform::AsciiUpper(a[n]) == platform::AsciiUpper(b[n])) ++n;
  return n;
}

// The code point at `i` of a UTF-8 text, and the bytes it takes; a byte that starts no valid
// sequence counts as one character of its own.
char32_t DecodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t code = lead;
  // The lead byte picks the sequence length: F0–F7 takes three continuation bytes, E0–EF two and
  // C0–DF one. A continuation byte 80–BF in lead position decodes as itself.
  if (lead >= 0xF0 && lead < 0xF8) {
    extra = 3;
    code = lead & 0x07U;
  } else if (lead >= 0xE0) {
    // F8–FF also land here with no continuation bytes, so they fall to the one-byte case below.
    extra = lead < 0xF0 ? 2 : 0;
    code = lead & 0x0FU;
  } else if (lead >= 0xC0) {
    extra = 1;
    code = lead & 0x1FU;
  }
  // i + extra is the index of the sequence's last byte. With text of size 5, a three-byte lead at
  // i = 3 gives 3 + 2 >= 5, so the cut-short sequence counts as one byte.
  if (extra == 0 || i + extra >= text.size()) {
    length = 1;
    return lead;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    // A byte that is not 10xxxxxx breaks the sequence. Only the lead is consumed, so the next call
    // starts right after it.
    if ((next & 0xC0U) != 0x80U) {
      length = 1;
      return lead;
    }
    // Each continuation byte adds six bits below those already gathered; E4 B8 AD gives 0x4 << 12
    // | 0x38 << 6 | 0x2D = 0x4E2D.
    code = (code << 6U) | (next & 0x3FU);
  }
  length = extra + 1;
  return code;
}

// East Asian wide and full-width characters: the ranges a terminal draws two columns wide.
bool IsWide(char32_t c) {
  // Inside the 2E80–A4CF block, 303F alone counts as one column.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Pads by display columns rather than bytes. A text already as wide or wider comes back unchanged
// and is not cut.
std::string PadTo(std::string text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

}  // namespace

// Formats the localized message with the marker in the device's place, splits it there into the
// fixed text before and after, and takes whatever the message holds between those as the device
// name. Returns none when the formatted pattern has no marker or the message does not match both
// ends.
std::optional<std::string> ImageNeedsItsDeviceText(const text::Language& language, std::string_view message,
                                                   std::string_view image) {
  // The window's text in the language in force, with a marker where its device goes.
  const std::string pattern = language.Format(text::IDS_MESSAGE_LoadThroughDevice, {kDeviceMarker});
  const std::size_t at = pattern.find(kDeviceMarker);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view prefix = std::string_view(pattern).substr(0, at);
  const std::string_view suffix = std::string_view(pattern).substr(at + kDeviceMarker.size());
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  // The <= also refuses a message with nothing between prefix and suffix, so the device name is
  // never empty.
  if (message.size() <= prefix.size() + suffix.size() || !message.starts_with(prefix) || !message.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view device = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
  // The device fills two places in the text, as in "an image for X … give --device X".
  return language.Format(text::IDS_Cli_ImageNeedsItsDevice, {image, device, device});
}

// The returned function holds `language` by reference, so the Language must outlive it. It owns
// its own copy of the image name, moved in here.
ConsoleView::Rewording ImageMessageRewording(const text::Language& language, std::string image) {
  return [&language, image = std::move(image)](std::string_view message) {
    return ImageNeedsItsDeviceText(language, message, image);
  };
}

// For example "A中" is four bytes but three columns: one for A, two for the wide character.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    width += IsWide(DecodeAt(text, i, length)) ? 2 : 1;
    i += length;
  }
  return width;
}

// Each SelectSeries changes what typeList returns, so the types are read right after their series
// is selected. History types are held back and appended only when no other series already offers
// them (compared without case), so no type is listed twice that way.
std::vector<OfferedDevice> OfferedDevices(const fs::path& programDir, const fs::path& dataDir,
                                          const text::Language& language) {
  device_select::DeviceChooser chooser(programDir, dataDir);
  chooser.Open(language);
  std::vector<OfferedDevice> devices;
  std::vector<std::string> history;
  // Walked as the operator scrolls through the dialog (and as --device is looked for).
  const int seriesCount = static_cast<int>(chooser.seriesList().size());
  for (int series = 0; series < seriesCount; ++series) {
    chooser.SelectSeries(series);
    const std::string& name = chooser.seriesList()[static_cast<std::size_t>(series)];
    // Only the first series counts as the history, and only when it carries the history name.
    const bool isHistory = name == device_select::kHistorySeries && series == 0;
    for (const std::string& type : chooser.typeList()) {
      if (isHistory) {
        history.push_back(type);
        continue;
      }
      devices.push_back({name, type, false});
    }
  }
  for (const std::string& type : history) {
    const auto offered = [&](const OfferedDevice& d) { return platform::EqualsIgnoringCase(d.type, type); };
    if (std::none_of(devices.begin(), devices.end(), offered)) {
      devices.push_back({std::string(device_select::kHistorySeries), type, false});
    }
  }
  // inc is filled after the list is complete, so appended history types get it too. It records
  // whether the type's description file is found in the description folder.
  for (OfferedDevice& device : devices) {
    device.inc = image::LocateDeviceFile(programDir, device.type + std::string(image::kDescriptionExtension),
                                         image::kDescriptionFolder)
                     .has_value();
  }
  return devices;
}

// Splits the heading text at each separator: "A|B" gives headings "A" and "B" and leaves the third
// empty, because start has passed the text's end by then.
std::vector<std::string> DeviceTable(const std::vector<OfferedDevice>& devices, const text::Language& language) {
  std::vector<std::array<std::string, kColumnCount>> rows;
  std::array<std::string, kColumnCount> heading;
  const std::string headings = language.Text(text::IDS_Cli_DeviceColumns);
  std::size_t start = 0;
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    // The min turns npos into the text's size, so the last heading runs to the end.
    const std::size_t end = std::min(headings.find(kHeadingSeparator, start), headings.size());
    if (start <= headings.size()) heading[column] = headings.substr(start, end - start);
    start = end + 1;
  }
  rows.push_back(heading);
  const std::string present = language.Text(text::IDS_Cli_IncPresent);
  const std::string missing = language.Text(text::IDS_Cli_IncMissing);
  for (const OfferedDevice& device : devices) {
    rows.push_back({device.series, device.type, device.inc ? present : missing});
  }
  // Each width is the widest cell of its column, heading included, in terminal columns.
  std::array<std::size_t, kColumnCount> widths{};
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < kColumnCount; ++column) {
      widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    // Every column but the last is padded and followed by the gap, so no padding trails the last
    // cell.
    for (std::size_t column = 0; column + 1 < kColumnCount; ++column) {
      line += PadTo(row[column], widths[column]);
      line += kColumnGap;
    }
    line += row[kColumnCount - 1];
    lines.push_back(std::move(line));
  }
  return lines;
}

// An empty list is an error naming the driver folder under programDir and exits with ImageError.
// Otherwise each device is written once, as a JSON event or as a table line after the heading, all
// at Answer weight.
ExitCode ListDevices(CliOutput& output, const text::Language& language, const fs::path& programDir,
                     const fs::path& dataDir) {
  const std::vector<OfferedDevice> devices = OfferedDevices(programDir, dataDir, language);
  if (devices.empty()) {
    const fs::path folder = text::ComposeProgramPath(programDir, {}, device_select::kDriverFolder);
    output.Error(language.Format(text::IDS_Cli_NoDevices, {platform::PathToUtf8(folder)}));
    return ExitCode::ImageError;
  }
  if (output.json()) {
    for (const OfferedDevice& device : devices) output.Event(DeviceEvent(device), Weight::Answer);
  } else {
    for (const std::string& line : DeviceTable(devices, language)) output.Line(line, Weight::Answer);
  }
  return ExitCode::Success;
}

nlohmann::ordered_json DeviceEvent(const OfferedDevice& device) {
  return {{"event", "device"}, {"series", device.series}, {"type", device.type}, {"inc", device.inc}};
}

// Levenshtein distance kept in a single row. "VX3P10" and "vx3p1" give 1, since case is ignored
// and one deletion remains.
std::size_t NameDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance of a's first i and b's first j.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = platform::AsciiUpper(a[i - 1]) == platform::AsciiUpper(b[j - 1]);
      // Deletion (above + 1), insertion (left + 1), or a match or substitution from the diagonal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      // The old row[j] is the next column's diagonal, so it is saved before being overwritten.
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A name is kept when its distance is at most near = max(2, half the given length), or when it
// shares at least four leading characters. For a nine-character name, near is 4. A type already
// kept (ignoring case) is skipped, so its first appearance sets its order.
std::vector<std::string> ClosestDevices(const std::vector<OfferedDevice>& devices, std::string_view given,
                                        std::size_t most) {
  struct Candidate {
    std::size_t distance;
    std::size_t prefix;
    std::size_t order;
    // Points into `devices`, which must stay unchanged until the names are copied out below.
    const std::string* name;
  };
  std::vector<Candidate> candidates;
  const std::size_t near = std::max(kCloseDistance, given.size() / 2);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string& name = devices[i].type;
    const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return platform::EqualsIgnoringCase(*c.name, name); });
    if (listed) continue;
    const std::size_t distance = NameDistance(given, name);
    const std::size_t prefix = SharedPrefix(given, name);
    if (distance > near && prefix < kClosePrefix) continue;
    candidates.push_back({distance, prefix, i, &name});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // a and b swap places in the middle field, so a longer shared prefix sorts first while
    // distance and order sort ascending.
    return std::tie(a.distance, b.prefix, a.order) < std::tie(b.distance, a.prefix, b.order);
  });
  std::vector<std::string> closest;
  for (const Candidate& candidate : candidates) {
    // Checked before each push, so most == 0 returns an empty list.
    if (closest.size() == most) break;
    closest.push_back(*candidate.name);
  }
  return closest;
}

// Uses the list-them text when no offered name is close. Otherwise it joins the closest names with
// ", " after the not-offered sentence.
std::string DeviceNotOfferedText(const text::Language& language, std::string_view given,
                                 const std::vector<OfferedDevice>& devices) {
  const std::string notOffered = language.Format(text::IDS_Cli_DeviceNotOffered, {given});
  const std::vector<std::string> closest = ClosestDevices(devices, given);
  if (closest.empty()) return language.Format(text::IDS_Cli_DevicesListThem, {notOffered});
  std::string names;
  for (const std::string& name : closest) {
    if (!names.empty()) names += kNameSeparator;
    names += name;
  }
  return language.Format(text::IDS_Cli_DeviceClosest, {notOffered, names});
}

// The checks run in order: a folder, then a file that is not there, then a raw image without
// --device. The first that holds gives the text.
std::optional<std::string> ImageArgumentRefusal(const text::Language& language, const fs::path& image,
                                                bool deviceGiven) {
  const std::string shown = platform::PathToUtf8(image);
  std::error_code ec;
  // The error_code overload reports a path that cannot be inspected as not a folder instead of
  // throwing.
  if (fs::is_directory(image, ec)) return language.Format(text::IDS_Cli_ImageIsFolder, {std::string_view(shown)});
  if (!text::FileExists(image)) return language.Format(text::IDS_Cli_ImageMissing, {std::string_view(shown)});
  // A raw image names no device: the window has the operator choose it, the command line takes
  // it from --device.
  if (!deviceGiven && !image::HasExtension(image, {image::kImageExtension})) {
    return language.Text(text::IDS_Cli_RawImageNeedsDevice);
  }
  return std::nullopt;
}

}  // namespace vx3::cli
