// The devices that Choose Device offers, as the command line lists them (vx3wt-cli devices), and
// the texts the command line says of a device or an image argument before any load is tried.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/console_view.h"
#include "cli/exit_codes.h"

namespace vx3::text {
class Language;
}

namespace vx3::cli {

struct OfferedDevice {
  std::string series;  // the series entry it is listed under
  std::string type;    // the name --device takes
  bool inc = false;    // its description (.INC) file is in the program folder
};

// The devices Choose Device offers, series by series in the dialog's order, each type in the
// order its series lists it. A type of the chip history is listed under "History Chip" only
// when no other series offers it.
std::vector<OfferedDevice> OfferedDevices(const std::filesystem::path& programDir, const std::filesystem::path& dataDir,
                                          const text::Language& language);

// vx3wt-cli devices: the table, or one "device" event a device; a program folder without driver
// files is an error (exit code 3).
ExitCode ListDevices(CliOutput& output, const text::Language& language, const std::filesystem::path& programDir,
                     const std::filesystem::path& dataDir);

// The text table of `devices`: a heading line, then one line a device, the columns aligned by
// their width on a terminal (a Chinese character takes two).
std::vector<std::string> DeviceTable(const std::vector<OfferedDevice>& devices, const text::Language& language);

// The JSON event of one device: {"event":"device","series":...,"type":...,"inc":...}.
nlohmann::ordered_json DeviceEvent(const OfferedDevice& device);

// The edit distance of two names, letters compared without regard to case.
std::size_t NameDistance(std::string_view a, std::string_view b);

// Up to `most` offered type names closest to `given`: the smallest edit distance first, then the
// longer prefix shared with `given`, then the order of the list. Names that share little with
// `given` are left out.
std::vector<std::string> ClosestDevices(const std::vector<OfferedDevice>& devices, std::string_view given,
                                        std::size_t most = 3);

// "Device X is not offered in Choose Device." with the closest names and where to see them all.
std::string DeviceNotOfferedText(const text::Language& language, std::string_view given,
                                 const std::vector<OfferedDevice>& devices);

// The command line's own refusal of IMAGE before the load: a folder, a file that is not there or
// cannot be read, a raw image without --device. None when the load may go on.
std::optional<std::string> ImageArgumentRefusal(const text::Language& language, const std::filesystem::path& image,
                                                bool deviceGiven);

// The command line's words for the window's message that an image is loaded through Device /
// Load (an image whose device is named in Choose Device only): "IMAGE is an image for X that is
// loaded with its device: give --device X." None for any other message.
std::optional<std::string> ImageNeedsItsDeviceText(const text::Language& language, std::string_view message,
                                                   std::string_view image);
// The same as the console view's rewording of the messages of a load of `image`.
ConsoleView::Rewording ImageMessageRewording(const text::Language& language, std::string image);

// The columns a UTF-8 text takes on a terminal: two for a wide (East Asian) character, one for
// any other.
std::size_t DisplayWidth(std::string_view text);

}  // namespace vx3::cli
