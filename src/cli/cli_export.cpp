/*
 * Turns a read-back's or an image's bytes into the chosen export format and moves whole files in
 * and out. ChosenFormat settles the format from --format or the output name, and FormattedBytes
 * renders the bytes: it builds the listing from whole rows and hands every other format to the
 * image exporter. WriteOutput then sends the text to standard output or replaces a named file.
 */
#include "cli/cli_export.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/ini_profile.h"
#include "platform/utf8_path.h"
#include "writer_ops/read_back.h"

namespace vx3::cli {

std::string FormatRefusal(std::string_view value) {
  // An empty answer means the value was accepted, so callers test the text for emptiness.
  if (image::ExportFormatNamed(value)) return {};
  return fmt::format("takes {}, {}, {} or {}, not \"{}\"", image::kFormatListing, image::kFormatBinary,
                     image::kFormatIntelHex, image::kFormatMotorolaS, value);
}

image::ExportFormat ChosenFormat(std::string_view given, std::string_view file) {
  if (const std::optional<image::ExportFormat> named = image::ExportFormatNamed(given)) return *named;
  // Standard output has no extension to judge by, so "-" falls back to the listing.
  if (file == kStandardOutputName) return image::ExportFormat::Listing;
  return image::ExportFormatOfFile(file);
}

std::string ListingText(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kRow = writer_ops::kReadChunkBytes;
  std::string text;
  // The condition stops before a partial row. With 16-byte rows, 40 bytes give rows at 0 and 16,
  // and the last 8 bytes are dropped.
  for (std::size_t at = 0; at + kRow <= bytes.size(); at += kRow) {
    text += writer_ops::ListingLine(static_cast<std::uint32_t>(at), bytes.subspan(at).first<kRow>());
    text += '\n';
  }
  return text;
}

std::string FormattedBytes(image::ExportFormat format, std::span<const std::uint8_t> bytes, std::string_view header) {
  if (format == image::ExportFormat::Listing) return ListingText(bytes);
  return image::ExportText(format, bytes, header);
}

bool ReadWholeFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes, std::string& why) {
  bytes.clear();
  // errno is zeroed so that a value left by an earlier call is not reported as this open's reason;
  // ENOENT is used when the open sets none.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    why = std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching end of file is the normal end of the copy, so only bad() counts as a read error.
  if (in.bad()) {
    why = std::strerror(errno != 0 ? errno : EIO);
    bytes.clear();
    return false;
  }
  return true;
}

bool WriteOutput(std::string_view name, std::string_view content, std::FILE* out, std::string& why) {
  if (name == kStandardOutputName) {
    errno = 0;
    // The write and the flush must both succeed, so that a failed flush (a closed pipe) is
    // reported too.
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size() && std::fflush(out) == 0;
    if (!written) why = std::strerror(errno != 0 ? errno : EIO);
    return written;
  }
  return platform::ReplaceFileAtomically(platform::PathFromUtf8(std::string(name)), content, &why);
}

}  // namespace vx3::cli
