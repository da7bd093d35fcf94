// The output formats byte for byte: Intel HEX and S-records of a few bytes, of nothing, across
// 64 KiB; and the format a file name asks for.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "image/hex_export.h"

namespace vx3::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 0, 1, 2, ... 255, 0, 1, ...
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  // The cast keeps the low 8 bits, so the value at each offset is its address modulo 256 and any
  // output line's data can be predicted from its address alone.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// The text from the line that starts with `start` to the end.
std::string_view From(std::string_view text, std::string_view start) {
  const std::size_t at = text.find(start);
  // When `start` is absent this returns an empty view, so a failing expectation prints a mismatch
  // against "" rather than throwing.
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

TEST(IntelHex, AFewBytes) {
  const Bytes bytes = {0x01, 0x02, 0x03};
  // Checksum worked: 03+00+00+00+01+02+03 = 0x09, and its two's complement in a byte is 0xF7; the
  // end record sums 00+00+00+01 = 1, giving FF.
  EXPECT_EQ(IntelHexText(bytes), ":03000000010203F7\n:00000001FF\n");
}

TEST(IntelHex, SixteenBytesARecordInUpperCase) {
  // Seventeen bytes: the first sixteen fill one record at 0x0000, and the seventeenth starts a
  // one-byte record at 0x0010.
  const Bytes bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
  EXPECT_EQ(IntelHexText(bytes),
            ":10000000DEADBEEF000000000000000000000000B8\n"
            ":01001000AB44\n"
            ":00000001FF\n");
}

// Empty input yields no data records, only the end record.
TEST(IntelHex, NothingIsTheEndRecordAlone) { EXPECT_EQ(IntelHexText({}), ":00000001FF\n"); }

TEST(IntelHex, CrossingSixtyFourKilobytesTakesALinearAddressRecord) {
  // The byte at 0x10000 counts back to 0x00, so the record after the linear address record repeats
  // the bytes of the very first record.
  const Bytes bytes = Counting(0x10000 + 17);
  const std::string text = IntelHexText(bytes);
  // The record :020000040001F9 sets the upper 16 address bits to 0x0001; 02+00+00+04+00+01 = 7, so
  // the checksum is F9.
  EXPECT_EQ(From(text, ":10FFF000"),
            ":10FFF000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF89\n"
            ":020000040001F9\n"
            ":10000000000102030405060708090A0B0C0D0E0F78\n"
            ":0100100010DF\n"
            ":00000001FF\n");
  // Only at the crossing: the first 64 KiB are addressed as they are.
  EXPECT_EQ(text.find(":02000004"), text.find(":020000040001F9"));
  // Equal first and last positions prove there is exactly one linear address record.
  EXPECT_EQ(text.rfind(":02000004"), text.find(":020000040001F9"));
}

TEST(IntelHex, ExactlySixtyFourKilobytesNeedNoLinearAddress) {
  // The last byte sits at 0xFFFF, which still fits in 16 bits, so no upper address is written.
  const std::string text = IntelHexText(Counting(0x10000));
  EXPECT_EQ(text.find(":02000004"), std::string::npos);
  EXPECT_EQ(From(text, ":10FFF000"), ":10FFF000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF89\n:00000001FF\n");
}

TEST(IntelHex, TheLinearAddressGoesOnAtEverySixtyFourKilobytes) {
  // 0x20001 bytes put one byte, value 0x00, at 0x20000, behind a second linear address record for
  // 0x0002.
  const std::string text = IntelHexText(Counting(0x20000 + 1));
  EXPECT_NE(text.find(":020000040001F9\n"), std::string::npos);
  EXPECT_EQ(From(text, ":020000040002"), ":020000040002F8\n:0100000000FF\n:00000001FF\n");
}

TEST(MotorolaS, AFewBytesWithAHeader) {
  const Bytes bytes = {0x01, 0x02, 0x03};
  // The S-record checksum is the ones' complement: 05+41+42 = 0x88 gives 77 for the header, and
  // the S5 record counts the one data record.
  EXPECT_EQ(MotorolaSText(bytes, "AB"),
            "S0050000414277\n"
            "S1060000010203F3\n"
            "S5030001FB\n"
            "S9030000FC\n");
}

TEST(MotorolaS, NothingIsHeaderCountAndEnd) {
  EXPECT_EQ(MotorolaSText({}), "S0030000FC\nS5030000FC\nS9030000FC\n");
}

TEST(MotorolaS, SixtyFourKilobytesStillTakeSixteenBitAddresses) {
  // 0x10000 / 16 = 0x1000 records; S5031000EC checks 03+10+00 = 0x13, so the checksum is EC.
  const std::string text = MotorolaSText(Counting(0x10000));
  EXPECT_EQ(text.find("S2"), std::string::npos);
  // 4,096 records: the count is 0x1000.
  EXPECT_EQ(From(text, "S113FFF0"),
            "S113FFF0F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF85\n"
            "S5031000EC\n"
            "S9030000FC\n");
}

TEST(MotorolaS, PastSixtyFourKilobytesEveryRecordTakesTwentyFourBitAddresses) {
  // One byte past 64 KiB moves every record, even the first, to S2, and the terminator becomes S8;
  // the count is then 0x1001.
  const std::string text = MotorolaSText(Counting(0x10000 + 1));
  EXPECT_EQ(text.find("S1"), std::string::npos);
  // rfind starting at position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(text.rfind("S0030000FC\nS214000000000102030405060708090A0B0C0D0E0F73\n", 0), 0U) << text.substr(0, 80);
  EXPECT_EQ(From(text, "S205010000"),
            "S20501000000F9\n"
            "S5031001EB\n"
            "S804000000FB\n");
}

TEST(MotorolaS, TheHeaderIsCutAtSixtyFourBytes) {
  // A 70-character header is cut to 64 bytes, so the S0 count is 2 + 64 + 1 = 0x43.
  const std::string text = MotorolaSText({}, std::string(70, 'A'));
  const std::string first = text.substr(0, text.find('\n'));
  // S0, the count (0x43: the address, 64 bytes, the checksum), the address, 128 digits, the checksum.
  EXPECT_EQ(first.size(), 2U + 2 + 4 + 128 + 2);
  EXPECT_EQ(first.substr(0, 8), "S0430000");
}

TEST(ExportFormat, NamesAreExact) {
  EXPECT_EQ(ExportFormatNamed("listing"), ExportFormat::Listing);
  EXPECT_EQ(ExportFormatNamed("bin"), ExportFormat::Binary);
  EXPECT_EQ(ExportFormatNamed("ihex"), ExportFormat::IntelHex);
  EXPECT_EQ(ExportFormatNamed("srec"), ExportFormat::MotorolaS);
  // Matching is exact: it is case sensitive, takes no aliases, and a trailing space fails.
  for (const std::string_view other : {"", "IHEX", "hex", "s19", "binary", "srec "}) {
    EXPECT_FALSE(ExportFormatNamed(other)) << other;
  }
  for (const ExportFormat format :
       {ExportFormat::Listing, ExportFormat::Binary, ExportFormat::IntelHex, ExportFormat::MotorolaS}) {
    // Each format's name parses back to that format.
    EXPECT_EQ(ExportFormatNamed(ExportFormatName(format)), format);
  }
}

TEST(ExportFormat, FromTheExtensionInAnyCase) {
  const struct {
    std::string_view file;
    ExportFormat format;
  } cases[] = {
      {"chip.hex", ExportFormat::IntelHex},     {"out/CHIP.HEX", ExportFormat::IntelHex},
      {"chip.s19", ExportFormat::MotorolaS},    {"chip.S19", ExportFormat::MotorolaS},
      {"chip.srec", ExportFormat::MotorolaS},   {"chip.SRec", ExportFormat::MotorolaS},
      {"chip.bin", ExportFormat::Binary},       {"chip.BIN", ExportFormat::Binary},
      {"chip.txt", ExportFormat::Listing},      {"chip", ExportFormat::Listing},
      {"chip.hex.txt", ExportFormat::Listing},  {"-", ExportFormat::Listing},
      {"chip.hexa", ExportFormat::Listing},     {"/dev/stdout", ExportFormat::Listing},
  };
  // Only the final extension counts, compared without regard to case; an unknown extension or none
  // falls back to Listing.
  for (const auto& c : cases) EXPECT_EQ(ExportFormatOfFile(c.file), c.format) << c.file;
}

TEST(ExportFormat, RawBytesAreTheBytes) {
  const Bytes bytes = {0x00, 0x0A, 0x0D, 0xFF};
  // The expected string is built with an explicit length because its first byte is NUL.
  EXPECT_EQ(ExportText(ExportFormat::Binary, bytes), std::string("\x00\x0A\x0D\xFF", 4));
  EXPECT_EQ(ExportText(ExportFormat::Binary, {}), "");
}

}  // namespace
}  // namespace vx3::image
