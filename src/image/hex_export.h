// Bytes written out for other tools: a raw binary, Intel HEX or Motorola S-records, with the
// addresses as byte addresses from 0. The listing of the read-back is made elsewhere; this part
// knows only the choice of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx3::image {

enum class ExportFormat : std::uint8_t { Listing, Binary, IntelHex, MotorolaS };

// The names the command line takes: "listing", "bin", "ihex", "srec".
inline constexpr std::string_view kFormatListing = "listing";
inline constexpr std::string_view kFormatBinary = "bin";
inline constexpr std::string_view kFormatIntelHex = "ihex";
inline constexpr std::string_view kFormatMotorolaS = "srec";

// Data bytes in one record of either hex format.
inline constexpr std::size_t kHexRecordBytes = 16;

// The format a name stands for exactly as written; none for any other text.
std::optional<ExportFormat> ExportFormatNamed(std::string_view name);
std::string_view ExportFormatName(ExportFormat format);

// The format a file name asks for by its extension, in any letter case: ".hex" Intel HEX,
// ".s19" and ".srec" S-records, ".bin" raw bytes; any other name (and "-") the listing.
ExportFormat ExportFormatOfFile(std::string_view fileName);

// Intel HEX: 16 data bytes per type-00 record, a type-04 record with the upper 16 address bits
// before the first record of every 64 KiB past the first, the type-01 end record; upper-case
// digits, each record ending in "\n". At most 4 GiB.
std::string IntelHexText(std::span<const std::uint8_t> bytes);

// Motorola S-records: an S0 header record carrying `header` (at most 64 bytes of it), 16 data
// bytes per S1 record when every address fits in 16 bits, else per S2 (24 bits) or S3 (32
// bits), the S5 record counting them (S6 past 65535 records), then the matching S9, S8 or S7
// end record with start address 0; upper-case digits, each record ending in "\n".
std::string MotorolaSText(std::span<const std::uint8_t> bytes, std::string_view header = {});

// The bytes in `format` (the listing is not made here: empty for it).
std::string ExportText(ExportFormat format, std::span<const std::uint8_t> bytes, std::string_view header = {});

}  // namespace vx3::image
