// The bytes of a read-back or of an image written out in the format a script asks for: the
// listing, raw bytes, Intel HEX or Motorola S-records, to a file, a device, a pipe or standard
// output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hex_export.h"

namespace vx3::cli {

// The name an output option takes for standard output.
inline constexpr std::string_view kStandardOutputName = "-";

// What --format says about `value`: empty when it names a format, else why it does not.
std::string FormatRefusal(std::string_view value);

// The format given (one FormatRefusal took), or when none was given the one `file`'s extension
// asks for.
image::ExportFormat ChosenFormat(std::string_view given, std::string_view file);

// The listing of `bytes`: one row of 16 bytes per line, as the read lists the chip; a partial
// last row is left out, as the read leaves it.
std::string ListingText(std::span<const std::uint8_t> bytes);

// `bytes` in `format`; `header` names them in an S-record file's header record.
std::string FormattedBytes(image::ExportFormat format, std::span<const std::uint8_t> bytes, std::string_view header);

// The whole of `file`; false with the system's reason.
bool ReadWholeFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes, std::string& why);

// Writes `content` to the file named `name` (UTF-8): "-" is `out`; a regular file is replaced
// whole or not at all, a device or pipe is written through, a link's target is replaced. False
// with the system's reason.
bool WriteOutput(std::string_view name, std::string_view content, std::FILE* out, std::string& why);

}  // namespace vx3::cli
