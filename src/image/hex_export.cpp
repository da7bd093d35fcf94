/*
 * Renders a byte buffer as raw binary, Intel HEX or Motorola S-record text, and maps command-line
 * names and file extensions to those formats. Both hex writers walk the bytes in 16-byte steps and
 * build each record's bytes in a Record, which prints them as upper-case hex digits and sums them
 * for the checksum. Each writer then adds its format's framing records around the data. ExportText
 * dispatches on the format and returns empty text for the listing.
 */
#include "image/hex_export.h"

#include <algorithm>
#include <vector>

#include "platform/ascii_case.h"

namespace vx3::image {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::uint64_t kSegment = 0x10000;          // the bytes one Intel HEX address reaches
constexpr std::uint64_t kS1Limit = 0x10000;          // 16-bit addresses
constexpr std::uint64_t kS2Limit = 0x1000000;        // 24-bit addresses
constexpr std::size_t kMaxHeaderBytes = 64;
constexpr std::uint32_t kS5Limit = 0xFFFF;           // more records take an S6 (24-bit count)

constexpr std::uint8_t kIhexData = 0x00;
constexpr std::uint8_t kIhexEnd = 0x01;
constexpr std::uint8_t kIhexLinearAddress = 0x04;

// High nibble first, so 0x3A becomes "3A".
void PutByte(std::string& text, std::uint8_t byte) {
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
}

// One record's bytes, all summed into its checksum.
class Record {
 public:
  void Add(std::uint8_t byte) { bytes_.push_back(byte); }
  // Most significant byte first: 0x1234 over 2 bytes adds 12 then 34.
  void AddBigEndian(std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Add(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  }
  void AddAll(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  std::size_t size() const { return bytes_.size(); }
  // The sum is taken modulo 256, wrapping through the cast.
  std::uint8_t Sum() const {
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes_) sum = static_cast<std::uint8_t>(sum + byte);
    return sum;
  }
  void PutTo(std::string& text) const {
    for (const std::uint8_t byte : bytes_) PutByte(text, byte);
  }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// ":LLAAAATT<data>CC": the count of data bytes, the address, the type, the data; the checksum
// makes the sum of all of them 0.
void PutIhexRecord(std::string& text, std::uint16_t address, std::uint8_t type, std::span<const std::uint8_t> data) {
  Record record;
  // The count byte counts only data bytes; the callers here pass at most 16.
  record.Add(static_cast<std::uint8_t>(data.size()));
  record.AddBigEndian(address, 2);
  record.Add(type);
  record.AddAll(data);
  text += ':';
  record.PutTo(text);
  // Two's complement of the sum. A sum of 0x2C gives 0xD4, so all bytes plus the checksum total 0
  // modulo 256, and a sum of 0 gives 0x100, which the cast turns into 00.
  PutByte(text, static_cast<std::uint8_t>(0x100 - record.Sum()));
  text += '\n';
}

// "Sn" + the count of the bytes after it, the address, the data; the checksum is the ones'
// complement of the sum of the count, address and data bytes.
void PutSRecord(std::string& text, char type, std::uint64_t address, int addressBytes,
                std::span<const std::uint8_t> data) {
  Record record;
  // The count covers the address, the data and the checksum byte itself; an S1 record with 16 data
  // bytes counts 2 + 16 + 1 = 19 (0x13).
  record.Add(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
  record.AddBigEndian(address, addressBytes);
  record.AddAll(data);
  text += 'S';
  text += type;
  record.PutTo(text);
  // Ones' complement: a sum of 0x2C gives 0xD3.
  PutByte(text, static_cast<std::uint8_t>(~record.Sum()));
  text += '\n';
}

}  // namespace

// The match is exact and case-sensitive.
std::optional<ExportFormat> ExportFormatNamed(std::string_view name) {
  if (name == kFormatListing) return ExportFormat::Listing;
  if (name == kFormatBinary) return ExportFormat::Binary;
  if (name == kFormatIntelHex) return ExportFormat::IntelHex;
  if (name == kFormatMotorolaS) return ExportFormat::MotorolaS;
  return std::nullopt;
}

std::string_view ExportFormatName(ExportFormat format) {
  switch (format) {
    case ExportFormat::Binary: return kFormatBinary;
    case ExportFormat::IntelHex: return kFormatIntelHex;
    case ExportFormat::MotorolaS: return kFormatMotorolaS;
    case ExportFormat::Listing: break;
  }
  return kFormatListing;
}

// The checks run in this order, and a name matching none of them, with or without an extension,
// gets the listing.
ExportFormat ExportFormatOfFile(std::string_view fileName) {
  using platform::EndsWithIgnoringCase;
  if (EndsWithIgnoringCase(fileName, ".hex")) return ExportFormat::IntelHex;
  if (EndsWithIgnoringCase(fileName, ".s19") || EndsWithIgnoringCase(fileName, ".srec")) return ExportFormat::MotorolaS;
  if (EndsWithIgnoringCase(fileName, ".bin")) return ExportFormat::Binary;
  return ExportFormat::Listing;
}

std::string IntelHexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  // ":10AAAA00" + 32 digits + checksum + line end, and a linear address record every 4096 rows.
  text.reserve((bytes.size() / kHexRecordBytes + 2) * 44);
  for (std::uint64_t at = 0; at < bytes.size(); at += kHexRecordBytes) {
    // Records start at multiples of 16, so none runs over a 64 KiB boundary.
    if (at != 0 && at % kSegment == 0) {
      // The upper 16 address bits, big-endian: at = 0x10000 gives 00 01, and the following data
      // records restart at address 0000.
      const std::uint8_t upper[] = {static_cast<std::uint8_t>((at >> 24) & 0xFF),
                                    static_cast<std::uint8_t>((at >> 16) & 0xFF)};
      PutIhexRecord(text, 0, kIhexLinearAddress, upper);
    }
    // The last record may be short; 20 bytes give a 16-byte record and a 4-byte one.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kHexRecordBytes, bytes.size() - at));
    // Only the low 16 bits go in the record; the preceding type-04 record carries the rest.
    PutIhexRecord(text, static_cast<std::uint16_t>(at & 0xFFFF), kIhexData, bytes.subspan(at, count));
  }
  // Empty input still gets the end record, so the text is ":00000001FF" and a line end.
  PutIhexRecord(text, 0, kIhexEnd, {});
  return text;
}

// The address width follows the buffer size. Up to 0x10000 bytes the last address fits 16 bits
// (S1/S9), up to 0x1000000 it fits 24 bits (S2/S8), and beyond that 32 bits are used (S3/S7).
std::string MotorolaSText(std::span<const std::uint8_t> bytes, std::string_view header) {
  int addressBytes = 4;
  char dataType = '3';
  char endType = '7';
  if (bytes.size() <= kS1Limit) {
    addressBytes = 2;
    dataType = '1';
    endType = '9';
  } else if (bytes.size() <= kS2Limit) {
    addressBytes = 3;
    dataType = '2';
    endType = '8';
  }
  std::string text;
  text.reserve((bytes.size() / kHexRecordBytes + 4) * (4 + 2 * (addressBytes + kHexRecordBytes + 2)));
  // Capping the header at 64 bytes keeps the S0 count byte at most 2 + 64 + 1 = 67.
  const std::string_view title = header.substr(0, std::min(header.size(), kMaxHeaderBytes));
  PutSRecord(text, '0', 0, 2,
             std::span(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()));
  // Counts only data records, the number S5 or S6 reports.
  std::uint32_t records = 0;
  for (std::uint64_t at = 0; at < bytes.size(); at += kHexRecordBytes) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kHexRecordBytes, bytes.size() - at));
    PutSRecord(text, dataType, at, addressBytes, bytes.subspan(at, count));
    ++records;
  }
  if (records <= kS5Limit) {
    PutSRecord(text, '5', records, 2, {});
  } else {
    PutSRecord(text, '6', records, 3, {});
  }
  // The end record carries start address 0 in the same width as the data records.
  PutSRecord(text, endType, 0, addressBytes, {});
  return text;
}

std::string ExportText(ExportFormat format, std::span<const std::uint8_t> bytes, std::string_view header) {
  switch (format) {
    // The bytes go into the string unchanged, one char per byte.
    case ExportFormat::Binary: return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    case ExportFormat::IntelHex: return IntelHexText(bytes);
    case ExportFormat::MotorolaS: return MotorolaSText(bytes, header);
    case ExportFormat::Listing: break;
  }
  return {};
}

}  // namespace vx3::image
