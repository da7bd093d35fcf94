// The EEPROM download: the job header byte for byte, the body from each source with its
// option-word rules, the Writer's answers and every fault, against a scripted bridge; and a
// sample image downloaded into the simulated Writer and programmed into a chip.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "device_select/chip_history.h"
#include "support/temp_dir.h"
#include "image/device_file.h"
#include "image/image_header.h"
#include "image/image_reader.h"
#include "image/side_files.h"
#include "link/bridge_library.h"
#include "link/command_codes.h"
#include "platform/utf8_path.h"
#include "support/fake_bridge.h"
#include "support/image_builder.h"
#include "ui_text/reporter.h"
#include "writer_ops/chip_actions.h"
#include "writer_ops/eeprom_download.h"

namespace vx3::writer_ops {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The built program folder, used only by the test against the simulated Writer.
const fs::path kProgramDir = VX3WT_PROGRAM_DIR;


// Copies a string's characters into bytes for comparing against what the bridge sent.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A download over a scripted bridge, in a program folder of its own with a log folder.
class EepromDownloadTest : public ::testing::Test {
 protected:
  // The progress window reports into the fake view. The log folder is made before any test runs so
  // that refusals can be logged into it.
  EepromDownloadTest() {
    progress.AttachView(&fake.view);
    fs::create_directories(fake.dir.path() / "Writer_Log");
  }

  // Each download starts from a connected fake link. ASSERT stops the test if the connect fails.
  void SetUp() override { ASSERT_TRUE(fake.Connect()); }

  // Builds the job from the fixture's current image, rolling settings, header and progress window,
  // so it must be called after the test has set these up.
  EepromDownload Job() { return {fake.services(), image, rolling, header, progress, fake.dir.path()}; }

  // Writes the description text for a device into the fixture's folder, where the download looks
  // up the device's keys.
  void Describe(std::string_view device, std::string_view text) {
    testing::WriteDescription(fake.dir.path(), device, text);
  }

  // A raw image (no header) of `bytes` for a device of `romBytes`.
  void UseRawImage(std::string_view device, std::uint32_t romBytes, std::string_view bytes,
                   std::string_view fileName = "JOB.BIN") {
    // Writes the file and describes it as raw: no header, not wrapped, and romWords half of
    // romBytes.
    image.imagePath = testing::WriteFileBytes(fake.dir.path() / fileName, bytes);
    image.deviceName = device;
    image.hasHeader = false;
    image.wrappedLayout = false;
    image.romWords = romBytes / 2;
    image.romBytes = romBytes;
  }

  // A plain .VX3 image: the header, then `body`.
  void UseVx3Image(std::string_view device, std::uint32_t romBytes, const testing::Vx3HeaderFields& fields,
                   std::string_view body, std::string_view fileName = "JOB.VX3") {
    // Like UseRawImage, but the file is a .VX3 header followed by the body, and bodyBytes records
    // the body's length.
    image.imagePath = testing::WriteFileBytes(fake.dir.path() / fileName, testing::MakeVx3(fields, body));
    image.deviceName = device;
    image.hasHeader = true;
    image.wrappedLayout = false;
    image.romWords = romBytes / 2;
    image.romBytes = romBytes;
    image.bodyBytes = static_cast<std::uint32_t>(body.size());
  }

  // Status 1 for `count` replies, except reply `at` (counted from 1), which carries `status`.
  void Answer(std::size_t count, std::size_t at = 0, std::uint8_t status = link::status::kOk) {
    // Queues count replies, all status 1 except the one at position at. For example, Answer(4, 3,
    // 2) gives 1, 1, 2, 1. With the default at of 0, no position matches and all are 1.
    for (std::size_t i = 1; i <= count; ++i) fake.bridge.QueueStatus(i == at ? status : link::status::kOk);
  }

  // The body blocks that went out (after the command and the two header blocks), joined.
  Bytes SentBody() const {
    // Skips written packet 0, the command, and packets 1 and 2, the header blocks, then joins the
    // rest.
    Bytes body;
    const auto& written = fake.bridge.written;
    for (std::size_t i = 3; i < written.size(); ++i) body.insert(body.end(), written[i].begin(), written[i].end());
    return body;
  }

  // The two 64-byte header blocks joined: the 128 header bytes as sent.
  Bytes SentHeader() const {
    Bytes sent = fake.bridge.written.at(1);
    const Bytes& second = fake.bridge.written.at(2);
    sent.insert(sent.end(), second.begin(), second.end());
    return sent;
  }

  std::string LogText() const { return testing::ReadFileBytes(fake.reporter.logPath()); }

  testing::FakeLink fake;
  // Built from fake.clock, so it must be declared after fake, because members are constructed in
  // declaration order.
  ProgressWindow progress{fake.clock};
  image::LoadedImage image;
  rolling::RollingSettings rolling;
  EepromHeader header;
};

// --- the header -------------------------------------------------------------------------------

TEST_F(EepromDownloadTest, HeaderCarriesTheImageByteForByte) {
  // A header as the last read-back left it: what the download does not set stays.
  header.bytes.fill(0xEE);
  Describe("VX3P1020", ".ASSEMBLY OTP_BODY_SIZE 800h\n.ASSEMBLY PGM_TYPE 0x123\n");
  testing::Vx3HeaderFields fields;
  fields.chipName = "VX3P1020";
  fields.endAddress = 0x5FF;
  fields.romWordsField = 0x800;
  UseVx3Image("VX3P1020", 0x1000, fields, testing::MakeBody(0x800, {0x3FFF, 0x3FFF, 0x3FF0, 0x3FF7}, 0x600));
  image.checksum = 0xF158;
  image.securedChecksum = 0x725C;
  image.eepromInfoWord = 0x5AC3;
  // Two header blocks, then 0x1000 / 64 = 64 body blocks, each answered.
  Answer(2 + 64);

  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;

  // romWords is 0x1000 / 2 = 0x800, so romWords − 1 = 0x7FF goes out as FF 07. Each 16-bit value
  // is stored low byte first.
  std::array<std::uint8_t, kEepromHeaderSize> expected{};
  expected.fill(0xEE);
  std::fill_n(expected.begin(), 8, 0);  // rolling code off
  expected[80] = 0xC3;                  // eepromInfoWord
  expected[81] = 0x5A;
  // The 16-byte field holds the name padded with spaces.
  const std::string_view name = "VX3P1020        ";  // the header's chip name field as the file has it
  std::copy(name.begin(), name.end(), expected.begin() + 96);
  expected[112] = 0;
  expected[121] = 0x5C;  // securedChecksum
  expected[122] = 0x72;
  expected[123] = 0x23;  // PGM_TYPE, low byte
  expected[124] = 0xFF;  // romWords - 1
  expected[125] = 0x07;
  expected[126] = 0x58;  // checksum
  expected[127] = 0xF1;
  EXPECT_EQ(header.bytes, expected);
  // The header the download filled in is also exactly what went out in the two header blocks.
  EXPECT_EQ(SentHeader(), Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(header.bytes[26], 0xEE) << "the verify-without-rolling flag belongs to the rolling dialog";
}

// With no eepromInfoWord set, bytes 80 and 81 go out as 0xFF 0xFF. Three replies cover the two
// header blocks and the one body block of 0x40 bytes.
TEST_F(EepromDownloadTest, UnsetEepromInfoWordGoesOutAsAllOnes) {
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x40, std::string(0x40, '\x01'));
  Answer(3);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel));
  EXPECT_EQ(header.bytes[80], 0xFF);
  EXPECT_EQ(header.bytes[81], 0xFF);
}

// One program-type case: the test label, the description text, and the header byte expected.
struct ProgramTypeCase {
  const char* name;
  const char* description;  // nullptr: the device has no description file
  std::uint8_t expected;
};

class EepromProgramTypeTest : public EepromDownloadTest, public ::testing::WithParamInterface<ProgramTypeCase> {};

// The byte is the low byte of PGM_TYPE as the description states it. It is 0xFF when the key or
// the whole description is missing.
TEST_P(EepromProgramTypeTest, IsTheDescriptionsLowByte) {
  if (GetParam().description != nullptr) Describe("VXDEV", GetParam().description);
  UseRawImage("VXDEV", 0x40, std::string(0x40, '\x01'));
  Answer(3);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  EXPECT_EQ(header.bytes[header_offset::kProgramType], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EepromProgramTypeTest,
    ::testing::Values(ProgramTypeCase{"Plain", ".ASSEMBLY PGM_TYPE 3\n", 3},
                      // as described, not as the load normalised it (12 loads as type 3)
                      ProgramTypeCase{"NotNormalised", ".ASSEMBLY PGM_TYPE 12\n", 12},
                      ProgramTypeCase{"LowByteOnly", ".ASSEMBLY PGM_TYPE 0x123\n", 0x23},
                      ProgramTypeCase{"KeyMissing", ".ASSEMBLY OTP_BODY_SIZE 20h\n", 0xFF},
                      ProgramTypeCase{"NoDescription", nullptr, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

// One chip-name case: the label, the image file's name, whether it uses the wrapped layout, and
// the name expected.
struct ChipNameCase {
  const char* name;
  const char* fileName;
  bool wrapped;
  const char* expected;  // nullptr: the bytes keep what they held
};

class EepromChipNameTest : public EepromDownloadTest, public ::testing::WithParamInterface<ChipNameCase> {};

// The header's chip-name bytes 96 to 111 are set only for .VX3 images, found by their last
// extension in any letter case. Otherwise they keep the 0xEE they held.
TEST_P(EepromChipNameTest, ComesFromVx3ImagesOnly) {
  const ChipNameCase& c = GetParam();
  header.bytes.fill(0xEE);
  Describe("VXDEV", "");
  const std::string body(0x40, '\x01');
  testing::Vx3HeaderFields fields;
  fields.chipName = "VXDEV";
  if (c.wrapped) {
    // The file starts with a 32-byte prefix; the chip name is the buffer's.
    const std::string file = testing::MakeWrapped(testing::MakeHeader(fields), body);
    UseRawImage("VXDEV", 0x40, file, c.fileName);
    image.wrappedLayout = true;
    // The buffer is the file without its first 32 bytes and its last 16, which is what substr(32,
    // size − 48) removes.
    image.imageBuffer = ToBytes(std::string_view(file).substr(32, file.size() - 48));
  } else {
    UseRawImage("VXDEV", 0x40, testing::MakeVx3(fields, body), c.fileName);
    image.bodyBytes = 0x40;
  }
  // hasHeader follows the extension, so "JOB.VX3.BIN" counts as raw.
  image.hasHeader = image::HasExtension(image.imagePath, {".VX3"});
  Answer(3);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  const Bytes name(header.bytes.begin() + 96, header.bytes.begin() + 112);
  if (c.expected == nullptr) {
    EXPECT_EQ(name, Bytes(16, 0xEE));
  } else {
    EXPECT_EQ(name, ToBytes(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EepromChipNameTest,
                         ::testing::Values(ChipNameCase{"Vx3", "JOB.VX3", false, "VXDEV           "},
                                           ChipNameCase{"LowerCaseExtension", "job.vx3", false, "VXDEV           "},
                                           ChipNameCase{"WrappedFromBuffer", "JOB.VX3", true, "VXDEV           "},
                                           ChipNameCase{"RawImageKeepsIt", "JOB.BIN", false, nullptr},
                                           ChipNameCase{"OnlyTheLastExtension", "JOB.VX3.BIN", false, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the wire ---------------------------------------------------------------------------------

struct ActionCase {
  // One wire case: the label, the action, the progress text expected at the end, and whether the
  // action adds the device to the chip history.
  const char* name;
  std::uint8_t action;
  const char* lastStep;
  bool addsHistory;
};

class EepromWireTest : public EepromDownloadTest, public ::testing::WithParamInterface<ActionCase> {};

// 8,192 bytes is 128 body blocks of 64. With the 2 header blocks that makes 130 replies. The
// command packet carries that count, gets no reply of its own, and makes 131 writes in all.
TEST_P(EepromWireTest, EightKilobyteImage) {
  const ActionCase& c = GetParam();
  Describe("VX3P1060", ".ASSEMBLY PGM_TYPE 1\n.ASSEMBLY COMMAND BLANK_CHECK,PROGRAM,VERIFY\n");
  std::string rom(8192, '\0');
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(testing::PatternByte(i));
  UseRawImage("VX3P1060", 8192, rom);
  Answer(130);

  ASSERT_TRUE(EepromAction(Job(), c.action, kEepromJobLabel)) << fake.view.status;

  const auto& written = fake.bridge.written;
  ASSERT_EQ(written.size(), 131U);
  const link::Packet command = link::MakeCommandPacket(c.action, 130);
  EXPECT_EQ(written[0], Bytes(command.begin(), command.end()));
  EXPECT_EQ(fake.bridge.reads, 130) << "every header and body block is answered";
  // After the connect: the command, then each block followed by its reply.
  std::vector<std::string> expected = {"Load", "OpenDevice", "CloseDevice", "Write"};
  for (int i = 0; i < 130; ++i) {
    expected.emplace_back("Write");
    expected.emplace_back("Read");
  }
  EXPECT_EQ(fake.bridge.calls, expected);
  EXPECT_EQ(SentBody(), ToBytes(rom));
  EXPECT_EQ(fake.view.status, "");
  EXPECT_TRUE(fake.view.progressShown);
  EXPECT_EQ(fake.view.progressCaption, "Writer");
  EXPECT_EQ(fake.view.progressText, c.lastStep);
  // 127 × 100 / 128 = 99 in integer division.
  EXPECT_EQ(fake.view.progressPercent, 127 * 100 / 128);
  const std::vector<std::string> history = device_select::ReadChipHistory(device_select::HistoryPath(fake.dir.path()));
  // Only Verify adds the device to the chip history.
  EXPECT_EQ(history, c.addsHistory ? std::vector<std::string>{"VX3P1060"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Actions, EepromWireTest,
                         ::testing::Values(ActionCase{"Program", kEepromProgram, "Program : 002000", false},
                                           ActionCase{"Verify", kEepromVerify, "Verify : 002000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the body sources -------------------------------------------------------------------------

struct OptionWordCase {
  // One option-word case: the body's length in words, the toggle mask, the override, and the word
  // expected at the end of the ROM.
  const char* name;
  std::size_t bodyWords;
  std::uint32_t toggle;
  std::uint32_t override;
  std::uint16_t expectedWord;
};

class EepromOptionWordTest : public EepromDownloadTest, public ::testing::WithParamInterface<OptionWordCase> {};

// The ROM is 0x400 bytes. Everything the body gives before its own last word is sent as it is.
// Then come zeros, then the option word in the last two bytes, low byte first. A full body of
// 0x200 words keeps 1,022 bytes. A short one of 300 words keeps 598.
TEST_P(EepromOptionWordTest, LastRomWordOfAPlainVx3) {
  const OptionWordCase& c = GetParam();
  constexpr std::uint32_t kRomBytes = 0x400;  // 16 blocks
  Describe("VXORCA", ".ASSEMBLY PGM_TYPE 1\n");
  const std::string body = testing::MakeBody(c.bodyWords, {0x3FFF, 0x3FFF, 0x3FF0, 0x3FF7}, c.bodyWords - 4);
  testing::Vx3HeaderFields fields;
  fields.chipName = "VXORCA";
  UseVx3Image("VXORCA", kRomBytes, fields, body);
  image.optionToggle = c.toggle;
  image.optionOverride = c.override;
  Answer(2 + 16);

  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  const Bytes stream = SentBody();
  ASSERT_EQ(stream.size(), kRomBytes);
  const std::size_t kept = std::min<std::size_t>(body.size(), kRomBytes) - 2;
  const Bytes file = ToBytes(body);
  EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept), file.begin()));
  // The body's own last word and everything past it up to the option word: zero.
  EXPECT_TRUE(std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(kept), stream.end() - 2,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(stream[kRomBytes - 2], c.expectedWord & 0xFF);
  EXPECT_EQ(stream[kRomBytes - 1], c.expectedWord >> 8);
}

// Toggle 0x200 turns the file's 0x3FF7 into 0x3DF7. An override replaces the word and wins over
// the toggle, and only its low 16 bits are used: 0x12345 gives 0x2345.
INSTANTIATE_TEST_SUITE_P(
    Cases, EepromOptionWordTest,
    ::testing::Values(OptionWordCase{"FilesOwnWord", 0x200, 0, image::kNoOptionOverride, 0x3FF7},
                      OptionWordCase{"Toggled", 0x200, 0x200, image::kNoOptionOverride, 0x3DF7},
                      OptionWordCase{"OverrideWinsOverToggle", 0x200, 0x200, 0x3F7F, 0x3F7F},
                      OptionWordCase{"OverrideLow16Bits", 0x200, 0, 0x12345, 0x2345},
                      // 600 body bytes in a ROM of 1,024: blocks 10 to 15 carry nothing but the
                      // option word at the very end.
                      OptionWordCase{"ShortBody", 300, 0, image::kNoOptionOverride, 0x3FF7},
                      OptionWordCase{"ShortBodyToggled", 300, 0x200, image::kNoOptionOverride, 0x3DF7}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 words is 600 bytes, which is nine full blocks (576 bytes) and 24 bytes of block 9. Blocks 10
// to 14 are all zero, and block 15 holds only the option word in its last two bytes.
TEST_F(EepromDownloadTest, ShortBodyLeavesWholeBlocksZero) {
  Describe("VXORCA", "");
  const std::string body = testing::MakeBody(300, {0x3FFF, 0x3FFF, 0x3FF0, 0x3FF7});
  UseVx3Image("VXORCA", 0x400, {}, body);
  Answer(2 + 16);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel));
  const auto& written = fake.bridge.written;
  ASSERT_EQ(written.size(), 3U + 16U);
  for (std::size_t block = 10; block < 15; ++block) EXPECT_EQ(written[3 + block], Bytes(64, 0)) << block;
  Bytes last(64, 0);
  last[62] = 0xF7;
  last[63] = 0x3F;
  EXPECT_EQ(written[3 + 15], last);
}

// 1,000 bytes of 0x5A are followed by 24 zero bytes to fill the 1,024-byte stream.
TEST_F(EepromDownloadTest, RawSourceShorterThanTheStreamIsPaddedWithZero) {
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x400, std::string(1000, '\x5A'));
  Answer(2 + 16);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel));
  Bytes expected(1000, 0x5A);
  expected.resize(0x400, 0);
  EXPECT_EQ(SentBody(), expected);
}

// 0x100 bytes of ROM is 4 blocks. NEW_CODEOPTION appears after the start of the command list, so
// an option block makes 5. The command packet's count is 2 + 5 = 7. The 280 buffer bytes after its
// first 256 are sent, then 40 zeros to fill 5 × 64.
TEST_F(EepromDownloadTest, WrappedSourceIsTheBufferAfterItsHeaderArea) {
  Describe("VX3F2040", ".ASSEMBLY COMMAND BLANK_CHECK,PROGRAM,VERIFY,NEW_CODEOPTION\n");
  // The file on disk is only opened; the blocks come from the buffer, which here ends 24 bytes
  // into the option block.
  UseRawImage("VX3F2040", 0x100, std::string(0x200, '\x77'));
  image.wrappedLayout = true;
  Bytes buffer(256, 0xEE);
  for (std::size_t i = 0; i < 0x100 + 24; ++i) buffer.push_back(static_cast<std::uint8_t>(i));
  image.imageBuffer = buffer;
  Answer(2 + 5);

  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  EXPECT_EQ(fake.bridge.written[0][1], 2 + 5);
  Bytes expected(buffer.begin() + 256, buffer.end());
  expected.resize(5 * 64, 0);
  EXPECT_EQ(SentBody(), expected);
}

// The ROM bytes an image dump shows are those the download sends, from each source.
TEST_F(EepromDownloadTest, RomBytesAreTheBodyTheDownloadSends) {
  Describe("VXORCA", "");
  const std::string body = testing::MakeBody(300, {0x3FFF, 0x3FFF, 0x3FF0, 0x3FF7});
  UseVx3Image("VXORCA", 0x400, {}, body);
  image.optionToggle = 0x200;
  Bytes rom;
  ASSERT_TRUE(EepromRomBytes(image, rom));
  Answer(2 + 16);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  EXPECT_EQ(rom, SentBody());
  EXPECT_EQ(rom[0x3FE], 0xF7);
  EXPECT_EQ(rom[0x3FF], 0x3D);
}

// For a wrapped image, the dump is the 0x100 ROM bytes after the buffer's first 256. The 24 bytes
// of the option block are left out.
TEST_F(EepromDownloadTest, RomBytesOfAWrappedImageLeaveTheOptionBlockOut) {
  Describe("VX3F2040", ".ASSEMBLY COMMAND BLANK_CHECK,PROGRAM,VERIFY,NEW_CODEOPTION\n");
  UseRawImage("VX3F2040", 0x100, std::string(0x200, '\x77'));
  image.wrappedLayout = true;
  Bytes buffer(256, 0xEE);
  for (std::size_t i = 0; i < 0x100 + 24; ++i) buffer.push_back(static_cast<std::uint8_t>(i));
  image.imageBuffer = buffer;
  Bytes rom;
  ASSERT_TRUE(EepromRomBytes(image, rom));
  EXPECT_EQ(rom, Bytes(buffer.begin() + 256, buffer.begin() + 256 + 0x100));
}

// 0x30 bytes of 0x5A are zero-filled to the ROM's 0x50 bytes. The dump stops at the ROM's end even
// though the download would send the second block whole.
TEST_F(EepromDownloadTest, RomBytesOfAShortRawImageArePaddedAndCutToTheRom) {
  Describe("VXLARK", "");
  // 0x50 bytes of ROM: the second block is sent whole, the dump stops at the ROM's end.
  UseRawImage("VXLARK", 0x50, std::string(0x30, '\x5A'));
  Bytes rom;
  ASSERT_TRUE(EepromRomBytes(image, rom));
  Bytes expected(0x30, 0x5A);
  expected.resize(0x50, 0);
  EXPECT_EQ(rom, expected);
}

// When the file is gone, the call fails and the output loses the three bytes it held.
TEST_F(EepromDownloadTest, RomBytesOfAnImageThatIsGoneAreNone) {
  UseRawImage("VXLARK", 0x400, std::string(0x400, '\x5A'));
  fs::remove(image.imagePath);
  Bytes rom(3, 1);
  EXPECT_FALSE(EepromRomBytes(image, rom));
  EXPECT_TRUE(rom.empty());
}

// One option-block case: the label, the device's description text, and the blocks it adds beyond
// the ROM's eight.
struct CommandCase {
  const char* name;
  const char* description;
  std::uint32_t extraBlocks;
};

class EepromOptionBlockTest : public EepromDownloadTest, public ::testing::WithParamInterface<CommandCase> {};

// 0x200 bytes of ROM is 8 blocks. One option block is added when NEW_CODEOPTION, named in the
// device's own description or in an INCLUDE'd file, is not at the start of the command list. Byte
// 1 of the command packet and the number of packets written both follow that total.
TEST_P(EepromOptionBlockTest, AddsTheOptionBlock) {
  Describe("VX3N2210", GetParam().description);
  Describe("VX3N_FAMILY", ".ASSEMBLY COMMAND BLANK_CHECK,PROGRAM,NEW_CODEOPTION\n");
  UseRawImage("VX3N2210", 0x200, std::string(0x200, '\x11'));
  Answer(2 + 8 + GetParam().extraBlocks);
  ASSERT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  const std::uint32_t blocks = 8 + GetParam().extraBlocks;
  EXPECT_EQ(fake.bridge.written[0][1], 2 + blocks);
  EXPECT_EQ(fake.bridge.written.size(), 3 + blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EepromOptionBlockTest,
    ::testing::Values(CommandCase{"Later", ".ASSEMBLY COMMAND BLANK_CHECK,PROGRAM,VERIFY,NEW_CODEOPTION\n", 1},
                      CommandCase{"AtTheStart", ".ASSEMBLY COMMAND NEW_CODEOPTION,PROGRAM\n", 0},
                      // the first mention decides, as when the image was loaded
                      CommandCase{"FirstMentionAtTheStart", ".ASSEMBLY COMMAND NEW_CODEOPTION,X,NEW_CODEOPTION\n", 0},
                      CommandCase{"FromAnIncludedFile", "INCLUDE VX3N_FAMILY.INC\n", 1},
                      CommandCase{"NoCommand", ".ASSEMBLY PGM_TYPE 3\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a mention after the first character counts, so even a single leading space is enough.
TEST(NamesNewCodeOption, AnywhereButTheFirstCharacter) {
  EXPECT_TRUE(NamesNewCodeOption("PROGRAM,NEW_CODEOPTION"));
  EXPECT_TRUE(NamesNewCodeOption(" NEW_CODEOPTION"));
  EXPECT_FALSE(NamesNewCodeOption("NEW_CODEOPTION"));
  EXPECT_FALSE(NamesNewCodeOption(""));
  EXPECT_FALSE(NamesNewCodeOption("PROGRAM,NEW_CODE"));
}

// --- the Writer's answers and the faults ------------------------------------------------------

TEST_F(EepromDownloadTest, HeaderBlockMayBeAnsweredWithAnyNonzeroStatus) {
  // The two header blocks are answered with 2 and 0xFF and still accepted. Answer(2) then covers
  // the two body blocks of the 0x80-byte image.
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x80, std::string(0x80, '\x01'));
  fake.bridge.QueueStatus(2);
  fake.bridge.QueueStatus(0xFF);
  Answer(2);
  EXPECT_TRUE(EepromAction(Job(), kEepromProgram, kEepromJobLabel)) << fake.view.status;
  EXPECT_EQ(fake.view.status, "");
}

// Reply 3 answers the first body block. Its status 2 is shown in hex in the message, logged as a
// plain entry, and stops the download after 4 writes: the command, the two header blocks and that
// body block.
TEST_F(EepromDownloadTest, BodyBlockAnsweredWithStatusTwoEndsTheDownload) {
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x80, std::string(0x80, '\x01'));
  Answer(4, 3, 2);
  EXPECT_FALSE(EepromAction(Job(), kEepromProgram, kEepromJobLabel));
  const std::string text = "Error return value in program or verify mode (2)!!";
  EXPECT_EQ(fake.view.status, text + "\r\n");
  EXPECT_EQ(LogText(), text::PlainLogEntry(text, text::kLogLineEnd));
  EXPECT_EQ(fake.bridge.written.size(), 4U) << "nothing after the refused block";
}

// The image path points at a file that does not exist, so the download stops with the open error
// before the command packet goes out.
TEST_F(EepromDownloadTest, ImageFileThatCannotBeOpenedStopsBeforeAnythingIsSent) {
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x80, "");
  image.imagePath = fake.dir.path() / "GONE.BIN";
  EXPECT_FALSE(EepromAction(Job(), kEepromProgram, kEepromJobLabel));
  EXPECT_EQ(fake.view.status, "Err: Can't open the .VX3/.BIN file !!!\r\n");
  EXPECT_TRUE(fake.bridge.written.empty());
}

// Reply 4 answers the second body block, at offset 0x40. The message takes its wording from the
// rolling label and gives the offset in hex.
TEST_F(EepromDownloadTest, RollingLabelNamesTheJob) {
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x80, std::string(0x80, '\x01'));
  Answer(4, 4, 0);
  EXPECT_FALSE(EepromAction(Job(), kEepromVerify, kRollingJobLabel));
  EXPECT_EQ(fake.view.status, "The Rolling Code verify not ready at 40\r\n");
}

// Transfers are counted from 1 after the connect, over a job of 8 body blocks: write 1 is the
// command, 2 and 3 the header blocks, 4 to 11 the body; read n answers write n + 1. The command
// packet gets no reply of its own, so it can only fail to go out.
enum class Fault { Write, Read, Status };

// One download fault: the label, the action, the kind of fault, where it hits, and the text and
// log kind expected.
struct FaultCase {
  const char* name;
  std::uint8_t action;
  Fault fault;
  int at;              // the failing write or read
  std::uint8_t status;  // Fault::Status: the reply's status
  const char* message;  // the logged text of a refusal
  int kind;             // its log kind
};

class EepromFaultTest : public EepromDownloadTest, public ::testing::WithParamInterface<FaultCase> {};

// 0x200 bytes is 8 body blocks, so ten replies cover the two header blocks and the body.
TEST_P(EepromFaultTest, StopsAtOnceWithItsMessage) {
  const FaultCase& c = GetParam();
  Describe("VXLARK", "");
  UseRawImage("VXLARK", 0x200, std::string(0x200, '\x01'));
  switch (c.fault) {
    case Fault::Write:
      fake.bridge.failWriteAt = c.at;
      Answer(10);
      break;
    case Fault::Read:
      fake.bridge.failReadAt = c.at;
      Answer(10);
      break;
    case Fault::Status:
      Answer(10, static_cast<std::size_t>(c.at), c.status);
      break;
  }
  // The open file count must come back to what it was, so the image file is closed on every
  // failing path.
  const int filesBefore = testing::OpenFileCount();
  const std::uint32_t eventBefore = fake.reporter.eventNumber();

  EXPECT_FALSE(EepromAction(Job(), c.action, kEepromJobLabel));

  // A read or status fault on read n follows write n + 1, the last that went out. A write fault at
  // w leaves w − 2 reads, because the command has no reply: w of 4 gives 2, and w of 1 gives none.
  const int lastWrite = c.fault == Fault::Write ? c.at : c.at + 1;
  EXPECT_EQ(fake.bridge.writes, lastWrite) << "nothing is sent after the failure";
  EXPECT_EQ(fake.bridge.reads, c.fault == Fault::Write ? std::max(0, c.at - 2) : c.at);
  EXPECT_TRUE(fake.view.messages.empty());
  EXPECT_EQ(testing::OpenFileCount(), filesBefore);
  switch (c.fault) {
    case Fault::Write:
    case Fault::Read:
      EXPECT_EQ(fake.view.status, c.fault == Fault::Write ? testing::kWriteFailLines : testing::kReadFailLines);
      EXPECT_FALSE(fake.link.connected());
      EXPECT_EQ(fake.reporter.eventNumber(), eventBefore);
      EXPECT_TRUE(fake.reporter.logPath().empty()) << "nothing logged";
      break;
    case Fault::Status:
      // A kind-1 refusal shows its own line, logs a plain entry and moves the event on by one. A
      // header refusal shows the problem summary with the log's path, logs a numbered entry with
      // the time, and moves the event on by two.
      if (c.kind == 1) {
        EXPECT_EQ(fake.view.status, std::string(c.message) + "\r\n");
        EXPECT_EQ(LogText(), text::PlainLogEntry(c.message, text::kLogLineEnd));
        EXPECT_EQ(fake.reporter.eventNumber(), eventBefore + 1);
      } else {
        EXPECT_EQ(fake.view.status, "EEPROM has some problems !!\r\n   (Check " +
                                        platform::PathToUtf8(fake.reporter.logPath()) +
                                        " for detailed information)\r\n");
        EXPECT_EQ(LogText(), text::NumberedLogEntry(eventBefore + 1, fake.clock.LocalNow(), c.message,
                                                    text::kLogLineEnd));
        EXPECT_EQ(fake.reporter.eventNumber(), eventBefore + 2);
      }
      break;
  }
}

// Short names that keep the case table below readable.
constexpr std::uint8_t P = kEepromProgram;
constexpr std::uint8_t V = kEepromVerify;

// 38 cases, 19 per action. A body block's offset is (read − 3) × 0x40, so read 7 gives 100 and
// read 10 gives 1C0. The header refusals give 0 and 40 for reads 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Matrix, EepromFaultTest,
    ::testing::Values(
        FaultCase{"ProgramCommandWrite", P, Fault::Write, 1, 0, "", 0},
        FaultCase{"ProgramHeader0Write", P, Fault::Write, 2, 0, "", 0},
        FaultCase{"ProgramHeader1Write", P, Fault::Write, 3, 0, "", 0},
        FaultCase{"ProgramFirstBodyWrite", P, Fault::Write, 4, 0, "", 0},
        FaultCase{"ProgramMiddleBodyWrite", P, Fault::Write, 8, 0, "", 0},
        FaultCase{"ProgramLastBodyWrite", P, Fault::Write, 11, 0, "", 0},
        FaultCase{"ProgramHeader0Read", P, Fault::Read, 1, 0, "", 0},
        FaultCase{"ProgramHeader1Read", P, Fault::Read, 2, 0, "", 0},
        FaultCase{"ProgramFirstBodyRead", P, Fault::Read, 3, 0, "", 0},
        FaultCase{"ProgramMiddleBodyRead", P, Fault::Read, 7, 0, "", 0},
        FaultCase{"ProgramLastBodyRead", P, Fault::Read, 10, 0, "", 0},
        FaultCase{"ProgramHeader0Refused", P, Fault::Status, 1, 0, "Fill EEPROM Information fail at 0", 9},
        FaultCase{"ProgramHeader1Refused", P, Fault::Status, 2, 0, "Fill EEPROM Information fail at 40", 9},
        FaultCase{"ProgramFirstBodyNotReady", P, Fault::Status, 3, 0, "The EEPROM program not ready at 0", 1},
        FaultCase{"ProgramMiddleBodyNotReady", P, Fault::Status, 7, 0, "The EEPROM program not ready at 100", 1},
        FaultCase{"ProgramLastBodyNotReady", P, Fault::Status, 10, 0, "The EEPROM program not ready at 1C0", 1},
        FaultCase{"ProgramFirstBodyOtherStatus", P, Fault::Status, 3, 2,
                  "Error return value in program or verify mode (2)!!", 1},
        FaultCase{"ProgramMiddleBodyOtherStatus", P, Fault::Status, 7, 0x80,
                  "Error return value in program or verify mode (80)!!", 1},
        FaultCase{"ProgramLastBodyOtherStatus", P, Fault::Status, 10, 0xFF,
                  "Error return value in program or verify mode (FF)!!", 1},
        FaultCase{"VerifyCommandWrite", V, Fault::Write, 1, 0, "", 0},
        FaultCase{"VerifyHeader0Write", V, Fault::Write, 2, 0, "", 0},
        FaultCase{"VerifyHeader1Write", V, Fault::Write, 3, 0, "", 0},
        FaultCase{"VerifyFirstBodyWrite", V, Fault::Write, 4, 0, "", 0},
        FaultCase{"VerifyMiddleBodyWrite", V, Fault::Write, 8, 0, "", 0},
        FaultCase{"VerifyLastBodyWrite", V, Fault::Write, 11, 0, "", 0},
        FaultCase{"VerifyHeader0Read", V, Fault::Read, 1, 0, "", 0},
        FaultCase{"VerifyHeader1Read", V, Fault::Read, 2, 0, "", 0},
        FaultCase{"VerifyFirstBodyRead", V, Fault::Read, 3, 0, "", 0},
        FaultCase{"VerifyMiddleBodyRead", V, Fault::Read, 7, 0, "", 0},
        FaultCase{"VerifyLastBodyRead", V, Fault::Read, 10, 0, "", 0},
        FaultCase{"VerifyHeader0Refused", V, Fault::Status, 1, 0, "Fill EEPROM Information fail at 0", 9},
        FaultCase{"VerifyHeader1Refused", V, Fault::Status, 2, 0, "Fill EEPROM Information fail at 40", 9},
        FaultCase{"VerifyFirstBodyNotReady", V, Fault::Status, 3, 0, "The EEPROM verify not ready at 0", 1},
        FaultCase{"VerifyMiddleBodyNotReady", V, Fault::Status, 7, 0, "The EEPROM verify not ready at 100", 1},
        FaultCase{"VerifyLastBodyNotReady", V, Fault::Status, 10, 0, "The EEPROM verify not ready at 1C0", 1},
        FaultCase{"VerifyFirstBodyOtherStatus", V, Fault::Status, 3, 2,
                  "Error return value in program or verify mode (2)!!", 1},
        FaultCase{"VerifyMiddleBodyOtherStatus", V, Fault::Status, 7, 0x80,
                  "Error return value in program or verify mode (80)!!", 1},
        FaultCase{"VerifyLastBodyOtherStatus", V, Fault::Status, 10, 0xFF,
                  "Error return value in program or verify mode (FF)!!", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- against the simulated Writer -------------------------------------------------------------

TEST(EepromDownloadWithSimulatedWriter, SampleImageGoesThroughTheWriterOntoAChip) {
  // The test is skipped when the program folder holds no simulated Writer library.
  if (!fs::exists(kProgramDir / "DLL" / "VX3USBOV3Wt.DLL")) GTEST_SKIP() << "no simulated Writer in the program folder";
  testing::TempDir simDir;
  testing::TempDir programDir;  // description files, the log and the chip history of this test
  testing::SetSimFolder(simDir.path());
  // The description and symbol folders are copied into a program folder of the test's own, so the
  // log and chip history it writes stay out of the build's folders.
  fs::copy(kProgramDir / "USE_INC2", programDir.path() / "USE_INC2", fs::copy_options::recursive);
  fs::copy(kProgramDir / "Symbol", programDir.path() / "Symbol", fs::copy_options::recursive);
  fs::create_directories(programDir.path() / "Writer_Log");

  // VXHERON, header version 1: a body of 0xC00 bytes in a ROM of 0x2000, and an option word
  // that replaces the last ROM word. The kit's sample, or the same image made here.
  const fs::path imagePath = programDir.path() / "VXHERON.VX3";
  if (fs::exists(kProgramDir / "samples" / "VXHERON.VX3")) {
    fs::copy_file(kProgramDir / "samples" / "VXHERON.VX3", imagePath);
  } else {
    testing::Vx3HeaderFields fields;
    fields.chipName = "VXHERON";
    fields.formatVersion = 1;
    fields.endAddress = 0x5FF;
    fields.optionOverride = 0x3F7F;
    const std::string body = testing::MakeBody(0x600, {0x3FFF, 0x3FFF, 0x3FF0, 0x3FF7});
    testing::WriteFileBytes(imagePath, testing::MakeVx3(fields, body));
  }

  testing::FakeClock clock;
  text::Language language(kProgramDir / "language" / "UIEng.ini");
  text::Reporter reporter(language, clock);
  testing::FakeView view;
  reporter.AttachView(&view);
  reporter.SetProgramDir(programDir.path());
  ProgressWindow progress(clock);
  progress.AttachView(&view);

  // The device steps of a load, then the image.
  const fs::path dir = programDir.path();
  image::LoadedImage image;
  image.deviceName = "VXHERON";
  std::string instrument;
  // Fills the image the way a load does: the instrument and symbol file, ROM words from the
  // body-size key, program type and security option. The asserts then confirm a 0x2000-byte ROM
  // and a 0xC00-byte body.
  image::IncLookup(dir, "VXHERON", image::kAssemblySection, image::kKeyInstrument, instrument);
  ASSERT_TRUE(image::ReadSymbolFile(image, instrument, dir, reporter)) << view.status;
  image.romWords =
      static_cast<std::uint32_t>(image::IncNumber(dir, "VXHERON", image::kAssemblySection, image::kKeyBodySize));
  image.romBytes = 2 * image.romWords;
  image.otpType = image::IncNumber(dir, "VXHERON", image::kAssemblySection, image::kKeyProgramType);
  image.securityOption = image::IncOption(dir, "VXHERON", image::kAssemblySection, image::kKeyOption,
                                          image::kOptionSecurity, image::kValueEnable);
  image.imagePath = imagePath;
  rolling::RollingSettings rolling;
  ASSERT_TRUE(image::ReadImage(image, false, rolling, dir, reporter, language)) << view.status;
  ASSERT_EQ(image.romBytes, 0x2000U);
  ASSERT_EQ(image.bodyBytes, 0xC00U);

  // A real link through the dynamically loaded bridge library, rather than the scripted bridge.
  link::WriterLink link(std::make_unique<link::DynamicBridgeLibrary>(), reporter, language);
  const WriterServices writer{link, reporter, language};
  EepromHeader header;
  const EepromDownload job{writer, image, rolling, header, progress, dir, dir};

  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  // Program, then Verify. Only Verify adds VXHERON to the chip history.
  ASSERT_TRUE(EepromAction(job, kEepromProgram, kEepromJobLabel)) << view.status;
  ASSERT_TRUE(EepromAction(job, kEepromVerify, kEepromJobLabel)) << view.status;
  EXPECT_EQ(device_select::ReadChipHistory(device_select::HistoryPath(dir)), std::vector<std::string>{"VXHERON"});

  // The Writer holds the header as it was sent.
  link.ClearConnected();
  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  EepromHeader readBack;
  // The header read back from the Writer must equal the one the download filled in.
  ASSERT_TRUE(ReadBackHeader(writer, link::command::kReadHeader, readBack));
  EXPECT_EQ(readBack.bytes, header.bytes);

  // An on-line Program puts the job onto the blank chip in the socket.
  link.ClearConnected();
  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  ASSERT_TRUE(ChipAction(writer, link::command::kProgramChip, {image.romBytes, image.checksum})) << view.status;

  // Read the chip back, 16 bytes per request: the body, its last word and the rest of the ROM
  // zero, and the header's option word as the last ROM word.
  link.ClearConnected();
  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  // One request for each reply's worth of ROM bytes, and each request carries the total count.
  const auto requests = static_cast<std::uint16_t>(image.romBytes / link::kReplySize);
  Bytes chip;
  for (std::uint16_t i = 0; i < requests; ++i) {
    ASSERT_TRUE(link.SendWriterCommand(link::command::kReadChip, requests));
    link::Reply reply{};
    ASSERT_NE(link.UsbRead(reply), 0);
    chip.insert(chip.end(), reply.begin(), reply.end());
  }
  const std::string file = testing::ReadFileBytes(imagePath);
  // The file's bytes after its 256-byte header, without its last two, are zero-filled to romBytes
  // − 2. Then comes the override 0x3F7F, low byte first, as the last ROM word.
  Bytes expected(file.begin() + 256, file.end() - 2);
  expected.resize(image.romBytes - 2, 0);
  expected.push_back(0x7F);
  expected.push_back(0x3F);
  EXPECT_EQ(chip, expected);
  // Any "Err" line in the status box during the run fails the test, even when every step returned
  // true.
  EXPECT_EQ(view.status.find("Err"), std::string::npos) << view.status;
}

}  // namespace
}  // namespace vx3::writer_ops
