// The simulated Writer, loaded from the program folder like any bridge library and driven
// through its four entry points: its EEPROM job, its chip, its firmware, its faults, its
// memory between runs; and the program's own link and chip actions against it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/loaded_image.h"
#include "link/bridge_library.h"
#include "link/writer_link.h"
#include "platform/clock.h"
#include "rolling/rolling_settings.h"
#include "support/fake_clock.h"
#include "support/fake_view.h"
#include "support/reference_exchanges.h"
#include "support/temp_dir.h"
#include "ui_text/ui_texts.h"
#include "writer_ops/chip_actions.h"
#include "writer_ops/eeprom_download.h"
#include "writer_ops/firmware_update.h"
#include "writer_ops/progress_window.h"

namespace vx3::sim_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, 128>;
using link::DynamicBridgeLibrary;

// The protocol as these tests speak it, written from the protocol's description and not taken
// from the program, so that a wrong code or layout on one side cannot hide in the other.
namespace wire {
using Packet = std::array<std::uint8_t, 64>;
using Reply = std::array<std::uint8_t, 16>;
// Codes for byte 0 of the 64-byte host packet. Program Driver shares 0x01 with Program EEPROM.
constexpr std::uint8_t kProgramEeprom = 0x01;
constexpr std::uint8_t kProgramDriver = 0x01;  // with the update checksum in bytes 3 and 4
constexpr std::uint8_t kVerifyEeprom = 0x02;
constexpr std::uint8_t kStatusQuery = 0x04;
constexpr std::uint8_t kVerifyDriver = 0x05;
constexpr std::uint8_t kVersionQuery = 0x06;
constexpr std::uint8_t kProgramIap = 0x07;
constexpr std::uint8_t kVerifyIap = 0x08;
constexpr std::uint8_t kIapStatusQuery = 0x09;
constexpr std::uint8_t kResetWriter = 0x0A;
constexpr std::uint8_t kCheckDriver = 0x0B;
constexpr std::uint8_t kReadHeader = 0x10;
constexpr std::uint8_t kReadChip = 0x80;
constexpr std::uint8_t kProgramChip = 0x81;
constexpr std::uint8_t kVerifyChip = 0x82;
constexpr std::uint8_t kBlankCheckChip = 0x83;
constexpr std::uint8_t kAutoProgramChip = 0x84;
constexpr std::uint8_t kCheckBeforeRead = 0x85;
constexpr std::uint8_t kReadChipForLoadOtp = 0xC0;
constexpr std::uint8_t kSecurityCheck = 0xC1;
// Byte 0 of each 16-byte reply. 0 fails and 1 succeeds. 2 carries up to 15 text bytes, and 3
// carries 15 argument bytes for the text gathered so far, as Run below handles them.
constexpr std::uint8_t kFailed = 0;
constexpr std::uint8_t kOk = 1;
constexpr std::uint8_t kMessageText = 2;
constexpr std::uint8_t kMessageArguments = 3;
// The status query as the protocol gives it, for the date year 2000 + `year` and `month`.
inline std::vector<std::uint8_t> StatusQuery(std::uint8_t year = 26, std::uint8_t month = 12) {
  // Byte 0 is the code, followed by four fixed mark bytes, the year and month bytes at 5 and 6,
  // and a closing mark byte.
  return {kStatusQuery, 0xF5, 0x5F, 0xA1, 0x45, year, month, 0x46};
}
// [code, argument low, argument high, 0], zero after.
inline Packet MakeCommand(std::uint8_t code, std::uint16_t argument) {
  // The argument is little-endian, so MakeCommand(0x02, 512) gives 02 00 02 followed by zeros.
  Packet packet{};
  packet[0] = code;
  packet[1] = static_cast<std::uint8_t>(argument & 0xFF);
  packet[2] = static_cast<std::uint8_t>(argument >> 8);
  return packet;
}
}  // namespace wire
using wire::MakeCommand;
using wire::Packet;
using wire::Reply;

// The program folder comes from a build definition; the simulated library is loaded from its DLL
// subfolder, as the program itself does.
const fs::path kProgramDir = VX3WT_PROGRAM_DIR;
const fs::path kLibrary = kProgramDir / "DLL" / "VX3USBOV3Wt.DLL";
// A bare file name: the tests look for it inside whichever folder the simulation is set to.
const fs::path kStateFile = "VX3USBOV3Wt.state";

// A job for a chip of 128 words: 256 bytes, all writable from blank; its last word keeps the
// security bit set unless a test clears it. Chip name VX3A1234, checksum 0x1234 as the program
// would have computed it, rolling code off.
struct Job {
  // The header's 128 bytes are two 64-byte blocks; the 256-byte body is four more.
  Job() {
    body.resize(256);
    // Byte i is i*7 modulo 256, for example body[40] = 24. Neighbouring bytes differ, so a
    // misplaced or altered block shows.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    // Bytes 254 and 255 are word 127, the chip's last word.
    body[254] = 0xFF;
    body[255] = 0xFF;
    SetChipName("VX3A1234");
    // header[125], the high byte of this value, stays 0.
    header[124] = 127;  // romWords - 1
    // The checksum 0x1234 is stored little-endian in bytes 126 and 127, which Run copies into
    // bytes 3 and 4 of each action packet.
    header[126] = 0x34;
    header[127] = 0x12;
  }
  void SetChipName(std::string_view name) {
    // The 16-byte name field at bytes 96 to 111 is cleared first, so a shorter name leaves no tail
    // of the previous one.
    std::fill(header.begin() + 96, header.begin() + 112, 0);
    std::copy(name.begin(), name.end(), header.begin() + 96);
  }
  // Rolling code at word `address`, `words` words of value and step given least significant
  // word first, lowest word at the lowest address.
  void SetRolling(std::uint16_t address, const std::vector<std::uint16_t>& value,
                  const std::vector<std::uint16_t>& step) {
    // Byte 0 switches the rolling code on. Byte 2 takes the address's low byte, and byte 4 takes
    // the number of words.
    header[0] = 1;
    header[2] = static_cast<std::uint8_t>(address);
    header[4] = static_cast<std::uint8_t>(value.size());
    std::size_t at = 6;
    // Value words then step words, each little-endian, from byte 6. For example, SetRolling(9,
    // {0xFFFE, 0}, {1, 0}) gives bytes 6 to 13 as FE FF 00 00 01 00 00 00.
    for (const auto& words : {value, step}) {
      for (const std::uint16_t word : words) {
        header[at++] = static_cast<std::uint8_t>(word & 0xFF);
        header[at++] = static_cast<std::uint8_t>(word >> 8);
      }
    }
    // The byte after the step is set to 1, where OneBytePerWordJob sets its order byte.
    header[at] = 1;
  }

  Header header{};
  Bytes body;
};

// Each test gets its own temporary folder, so state, settings, trace and chips files never carry
// over between tests.
class SimulatedWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set before the load, so the library finds its files in the test's folder.
    testing::SetSimFolder(dir_.path());
    ASSERT_TRUE(library_.Load(kLibrary)) << kLibrary;
  }
  // Clears the folder so tests outside this fixture start without one.
  void TearDown() override { testing::SetSimFolder(""); }

  // Settings take effect at the next OpenDevice. Every test that changes them reopens, as
  // NoWriterAndOtherProbeResults shows with two results from two settings.
  void Settings(std::string_view text) { dir_.WriteFile("VX3USBOV3Wt.ini", text); }
  int Open() { return library_.OpenDevice(0); }

  // Takes the packet by value, so a library that wrote into the buffer could not change the
  // caller's copy.
  int Send(Packet packet) { return library_.WriteOut(0, packet.data(), static_cast<int>(packet.size())); }
  int Send(const Bytes& bytes) {
    Packet packet{};
    // Shorter byte lists are zero-padded to 64 bytes, and longer ones are cut at 64.
    std::copy_n(bytes.begin(), std::min(bytes.size(), packet.size()), packet.begin());
    return Send(packet);
  }
  std::optional<Reply> Receive() {
    Reply reply{};
    // Any count but 16 is treated as no reply.
    if (library_.ReadIn(0, reply.data(), static_cast<int>(reply.size())) != 16) return std::nullopt;
    return reply;
  }
  // Status of one exchange, or -1 when the write or the read fails.
  int Exchange(const Bytes& packet) {
    // Returns -1 for a failed write or a failed read, so a real status of 0 stays distinguishable.
    if (Send(packet) != 64) return -1;
    const auto reply = Receive();
    return reply ? (*reply)[0] : -1;
  }

  // The EEPROM job as the program sends it: command, two header blocks, the body blocks; the
  // status of each block.
  std::vector<int> Download(std::uint8_t code, const Job& job) {
    // Two header blocks plus one block per 64 body bytes: 256 bytes give 6. Any remainder short of
    // 64 bytes is not sent.
    const auto blocks = static_cast<std::uint16_t>(2 + job.body.size() / 64);
    std::vector<int> statuses;
    if (Send(MakeCommand(code, blocks)) != 64) return {-1};
    for (std::size_t block = 0; block < blocks; ++block) {
      // Blocks 0 and 1 come from the header; block 2 onward come from the body, at offset (block -
      // 2) * 64.
      const std::uint8_t* from = block < 2 ? job.header.data() + block * 64 : job.body.data() + (block - 2) * 64;
      statuses.push_back(Exchange(Bytes(from, from + 64)));
      if (statuses.back() != wire::kOk) break;  // the program stops at a refused block
    }
    return statuses;
  }

  struct Action {
    bool ok;
    std::string shown;
    int status;
  };
  // A chip action as the program runs it: the same packet until status 1 or 0.
  Action Run(std::uint8_t code, const Job& job) {
    Bytes packet(64, 0);
    packet[0] = code;
    // The body size goes little-endian in bytes 1 and 2 and the header's checksum in bytes 3 and
    // 4. For the Job fixture this gives 83 00 01 34 12 for Blank Check, as the trace test shows.
    packet[1] = static_cast<std::uint8_t>(job.body.size() & 0xFF);
    packet[2] = static_cast<std::uint8_t>(job.body.size() >> 8);
    packet[3] = job.header[126];
    packet[4] = job.header[127];
    std::string pending;
    Action action{false, "", -1};
    // A cap of 1000 rounds keeps a Writer that never ends from hanging the test; the action then
    // comes back with ok false.
    for (int round = 0; round < 1000; ++round) {
      if (Send(packet) != 64) return action;
      const auto reply = Receive();
      if (!reply) return action;
      action.status = (*reply)[0];
      if ((*reply)[0] == wire::kMessageText) {
        // Text ends at the first zero byte or after the 15 bytes the reply can carry.
        for (std::size_t k = 1; k < 16 && (*reply)[k] != 0; ++k) pending += static_cast<char>((*reply)[k]);
      } else if ((*reply)[0] == wire::kMessageArguments) {
        // The gathered text is formatted with the 15 argument bytes, then cleared, so each message
        // uses only its own text.
        action.shown +=
            writer_ops::FormatWriterMessage(pending, std::span<const std::uint8_t, 15>(reply->data() + 1, 15));
        pending.clear();
      } else {
        // Any other status ends the action, and only 1 counts as success. A status of 7, for
        // example, returns ok false with status 7.
        action.ok = (*reply)[0] == wire::kOk;
        return action;
      }
    }
    return action;
  }

  // The same command is resent for every 16-byte chunk. 8 chunks give the 128-byte header, and 16
  // give a 256-byte chip.
  Bytes Read(std::uint8_t code, std::uint16_t chunks) {
    Bytes data;
    for (std::uint16_t i = 0; i < chunks; ++i) {
      if (Send(MakeCommand(code, chunks)) != 64) return data;
      const auto reply = Receive();
      if (!reply) return data;
      data.insert(data.end(), reply->begin(), reply->end());
    }
    return data;
  }
  Header ReadHeader() {
    const Bytes bytes = Read(wire::kReadHeader, 8);
    Header header{};
    // A short read leaves the rest of the header zero.
    std::copy_n(bytes.begin(), std::min(bytes.size(), header.size()), header.begin());
    return header;
  }

  // What the simulated Writer wrote into its trace file so far.
  std::string TraceText() const { return testing::ReadFileBytes(dir_.path() / "VX3USBOV3Wt.trace"); }

  // A missing reply becomes all zeros, so the comparison fails on its bytes rather than on an
  // empty optional.
  Reply Query(const Bytes& packet) {
    EXPECT_EQ(Send(packet), 64);
    return Receive().value_or(Reply{});
  }

  // library_ is declared after dir_, so it is destroyed before the folder is.
  testing::TempDir dir_;
  DynamicBridgeLibrary library_;
};

// --- presence and the transfers ---

TEST_F(SimulatedWriterTest, AnswersTheProbeAndOnlyDeviceZero) {
  // Only device 0 answers; opening device 1 gives 0 and writing to it does too.
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(library_.CloseDevice(0), 1);
  EXPECT_EQ(library_.OpenDevice(1), 0);
  Packet packet{};
  EXPECT_EQ(library_.WriteOut(1, packet.data(), 64), 0);
  // A write must be exactly 64 bytes from a non-null buffer. A read must be exactly 16 bytes.
  EXPECT_EQ(library_.WriteOut(0, packet.data(), 63), 0);
  EXPECT_EQ(library_.WriteOut(0, nullptr, 64), 0);
  Reply reply{};
  EXPECT_EQ(library_.ReadIn(0, reply.data(), 16), 0);  // nothing to answer: the read times out
  EXPECT_EQ(library_.ReadIn(0, reply.data(), 15), 0);
  // Opening the device already writes the state file.
  EXPECT_TRUE(fs::exists(dir_.path() / kStateFile));
}

TEST_F(SimulatedWriterTest, NoWriterAndOtherProbeResults) {
  // With the Writer absent, the probe gives 0 and so does every transfer.
  Settings("[Writer]\nPresent=0\n");
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(Send(MakeCommand(wire::kIapStatusQuery, 0)), 0);
  // The probe's result can be set to any value, here 2, which the program counts as no Writer.
  Settings("[Writer]\nOpenDeviceResult=2\n");
  EXPECT_EQ(Open(), 2);
}

TEST_F(SimulatedWriterTest, LatencyDelaysEveryTransfer) {
  // The delay applies to each transfer, and an exchange is two transfers, so at least 60 ms pass.
  Settings("[Writer]\nLatencyMs=30\n");
  ASSERT_EQ(Open(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange({wire::kIapStatusQuery}), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// --- the EEPROM job ---

TEST_F(SimulatedWriterTest, KeepsTheJobAndVerifiesItBlockByBlock) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // Five blocks of 1 would mean the job stopped early; all six must be accepted for both program
  // and verify.
  EXPECT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  EXPECT_EQ(Download(wire::kVerifyEeprom, job), std::vector<int>(6, 1));
  // Reading the header back returns exactly the header that was sent.
  EXPECT_EQ(ReadHeader(), job.header);

  Job other = job;
  // Byte 200 lies in body block 3 (bytes 192 to 255), the job's sixth block, so verify refuses
  // there and stops after five acceptances.
  other.body[200] ^= 0x01;  // in body block 3, the job's sixth block
  EXPECT_EQ(Download(wire::kVerifyEeprom, other), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  other = job;
  // Byte 70 is in bytes 64 to 127, the second header block, so the second status is the refusal.
  other.header[70] ^= 0x01;  // in the second header block
  const std::vector<int> statuses = Download(wire::kVerifyEeprom, other);
  EXPECT_EQ(statuses.at(1), 0);
}

TEST_F(SimulatedWriterTest, TheJobAndTheChipOutliveTheProgramRun) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // Rolling code at word 9, value 0x0010, step 1.
  job.SetRolling(9, {0x0010}, {0x0001});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);

  // Another machine, another folder: the Writer is what its state file says.
  testing::TempDir moved;
  // Only the state file is carried over; the new folder has no settings or other files.
  fs::copy_file(dir_.path() / kStateFile, moved.path() / kStateFile);
  testing::SetSimFolder(moved.path());
  ASSERT_EQ(Open(), 1);
  Header advanced = job.header;
  // Programming the chip advanced the stored value by its step, 0x10 + 1 = 0x11, and the state
  // file kept it.
  advanced[6] = 0x11;
  EXPECT_EQ(ReadHeader(), advanced);
  // The programmed chip is in the state as well, so verify passes against it.
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify OK\r\n");
}

TEST_F(SimulatedWriterTest, ADamagedStateFileGivesANewWriter) {
  // The file starts like a state file but the rest is unreadable. The Writer then starts with no
  // header, no job and no chip contents.
  dir_.WriteFile(kStateFile, std::string("VX3WTSIM\x01\0\0\0", 12) + "garbage");
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(ReadHeader(), Header{});
  Job job;
  EXPECT_EQ(Run(wire::kProgramChip, job).shown, "No data in EEPROM, please load again !!\r\n");
}

TEST_F(SimulatedWriterTest, TheStateIsWrittenOncePerFinishedCommandAndOnClose) {
  ASSERT_EQ(Open(), 1);
  Job job;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  const std::string afterFirstJob = testing::ReadFileBytes(dir_.path() / kStateFile);
  // A finished download writes the state at once.
  ASSERT_FALSE(afterFirstJob.empty());

  // A second job, block by block: the file keeps the first job until the last block.
  Job other = job;
  std::fill(other.body.begin(), other.body.end(), 0x42);
  ASSERT_EQ(Send(MakeCommand(wire::kProgramEeprom, 6)), 64);
  for (std::size_t block = 0; block < 6; ++block) {
    // The state stays as it was until the job's last block is accepted.
    EXPECT_EQ(testing::ReadFileBytes(dir_.path() / kStateFile), afterFirstJob) << "before block " << block;
    const std::uint8_t* from = block < 2 ? other.header.data() + block * 64 : other.body.data() + (block - 2) * 64;
    ASSERT_EQ(Exchange(Bytes(from, from + 64)), 1);
  }
  const std::string afterSecondJob = testing::ReadFileBytes(dir_.path() / kStateFile);
  EXPECT_NE(afterSecondJob, afterFirstJob);
  // The body bytes appear in the state file as they are, 64 bytes of 0x42 in a row.
  EXPECT_NE(afterSecondJob.find(std::string(64, 0x42)), std::string::npos);
  // No temporary file is left beside the state after the write.
  EXPECT_FALSE(fs::exists(dir_.path() / "VX3USBOV3Wt.state.tmp"));

  // A job left half-way is kept (as the unfinished job it is) when the device is closed.
  ASSERT_EQ(Send(MakeCommand(wire::kProgramEeprom, 6)), 64);
  ASSERT_EQ(Exchange(Bytes(job.header.begin(), job.header.begin() + 64)), 1);
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / kStateFile), afterSecondJob);
  EXPECT_EQ(library_.CloseDevice(0), 1);
  // Closing the device writes the state even with the job unfinished.
  EXPECT_NE(testing::ReadFileBytes(dir_.path() / kStateFile), afterSecondJob);
  ASSERT_EQ(Open(), 1);
  // The half-sent job counts as no job, so the action asks for the data again.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "No data in EEPROM, please load again !!\r\n");
}

// --- chip actions ---

struct MessageCase {
  const char* name;
  const char* settings;
  std::uint8_t action;
  bool ok;
  std::string shown;
};

// Runs each case against a Writer holding the Job fixture, under that case's settings.
class SimulatedChipActionTest : public SimulatedWriterTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SimulatedChipActionTest, TellsWhatHappensAndEndsWithItsResult) {
  // Texts with non-ASCII characters can match only where the system's text is UTF-8.
  if (!testing::IsAscii(GetParam().shown) && !testing::SystemTextIsUtf8()) {
    GTEST_SKIP() << "the Writer's text is in the ANSI code page here";
  }
  Settings(GetParam().settings);
  ASSERT_EQ(Open(), 1);
  Job job;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  const Action action = Run(GetParam().action, job);
  EXPECT_EQ(action.ok, GetParam().ok);
  EXPECT_EQ(action.shown, GetParam().shown);
}

// Content=00 makes every cell 0, so blank check fails at the first address and programming cannot
// raise bits there. Content=job puts the job on the chip. In the settings case the first Content
// wins over the later content=blank, since the result is a fail. A Type ending in OTP, in any
// case, counts as the same type. The MessageText cases show %d and %02X filled from the arguments
// 3 and 0xA5, %s left as it stands, and byte 0xFF shown as U+00FF in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedChipActionTest,
    ::testing::Values(
        MessageCase{"BlankCheckOfABlankChip", "", wire::kBlankCheckChip, true, "Blank check OK\r\n"},
        MessageCase{"BlankCheckOfAFilledChip", "[Chip]\nContent=00\n", wire::kBlankCheckChip, false,
                    "Blank check fail at 0000\r\n"},
        MessageCase{"ProgramOfABlankChip", "", wire::kProgramChip, true, "Program OK\r\n"},
        MessageCase{"ProgramOfAChipThatCannotTakeIt", "[Chip]\nContent=00\n", wire::kProgramChip, false,
                    "Program fail at 0000\r\n"},
        MessageCase{"VerifyOfABlankChip", "", wire::kVerifyChip, false, "Verify fail at 0000\r\n"},
        MessageCase{"VerifyOfAProgrammedChip", "[Chip]\nContent=job\n", wire::kVerifyChip, true, "Verify OK\r\n"},
        MessageCase{"AutoProgram", "", wire::kAutoProgramChip, true, "Auto Program OK\r\n"},
        MessageCase{"AutoProgramOfAUsedChip", "[Chip]\nContent=job\n", wire::kAutoProgramChip, false,
                    "Blank check fail at 0000\r\n"},
        MessageCase{"CheckBeforeRead", "", wire::kCheckBeforeRead, true, ""},
        MessageCase{"SecurityCheckOfAnOpenChip", "", wire::kSecurityCheck, true, ""},
        MessageCase{"SecurityCheckOfAProtectedChip", "[Chip]\nSecured=1\n", wire::kSecurityCheck, false, ""},
        MessageCase{"EmptySocket", "[Chip]\nInSocket=0\n", wire::kProgramChip, false, "No IC in socket !!\r\n"},
        MessageCase{"AnotherChipType", "[Chip]\nType=VX3B5678\n", wire::kAutoProgramChip, false,
                    "IC Error!IC Typis different wih VX3!\r\nPlease check it again"},
        MessageCase{"SettingsWithoutRegardToCaseWithSpacesAndQuotes",
                    "\xEF\xBB\xBF; a comment\n[chip]\n  CONTENT = \"00\"  \ncontent=blank\n", wire::kBlankCheckChip,
                    false, "Blank check fail at 0000\r\n"},
        MessageCase{"TheSameTypeWithAnOtpEnding", "[Chip]\nType=vx3a1234otp\n", wire::kBlankCheckChip, true,
                    "Blank check OK\r\n"},
        MessageCase{"AGivenMessageFirst", "[Faults]\nMessageText=Socket %d: %02X\\r\\n\nMessageArgs=3 a5\n",
                    wire::kBlankCheckChip, true, "Socket 3: A5\r\nBlank check OK\r\n"},
        MessageCase{"AGivenMessageThatIsNoFormat", "[Faults]\nMessageText=Name %s\\r\\n\n", wire::kCheckBeforeRead, true,
                    "Name %s\r\n"},
        // Bytes that are neither UTF-8 nor GBK are Latin-1: shown, never replaced.
        MessageCase{"AGivenMessageWithBytesThatAreNoUtf8", "[Faults]\nMessageText=\\xFF!\n", wire::kCheckBeforeRead,
                    true, "\xC3\xBF!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedWriterTest, ActionsNeedTheJobThatThePcHasLoaded) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // Before any download the Writer has no job and refuses the action with this line.
  EXPECT_EQ(Run(wire::kProgramChip, job).shown, "No data in EEPROM, please load again !!\r\n");
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  Job changed = job;
  // Flipping the checksum's low byte changes bytes 3 and 4 of the action packet, so it no longer
  // matches the stored job.
  changed.header[126] ^= 0xFF;  // the PC's checksum is another
  const Action action = Run(wire::kVerifyChip, changed);
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.shown, "EEPROM data differ from PC, please load again !!\r\n");
  // Reading a chip needs no job of the same image.
  EXPECT_TRUE(Run(wire::kCheckBeforeRead, changed).ok);
}

TEST_F(SimulatedWriterTest, ARunOfChipsGetsARunOfRollingValues) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // A two-word value, 0x0000FFFE with step 1; the third chip carries into the high word.
  job.SetRolling(9, {0xFFFE, 0x0000}, {0x0001, 0x0000});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));

  // Each value is shown high word first, so 0x00010000 reads "0001 0000".
  const char* const expected[] = {"0000 FFFE", "0000 FFFF", "0001 0000"};
  for (const char* value : expected) {
    const Action action = Run(wire::kAutoProgramChip, job);
    EXPECT_TRUE(action.ok);
    EXPECT_EQ(action.shown, std::string("Auto Program OK\r\nRolling Code : ") + value + "\r\n");
    // The chip holds the value it was given at words 9 and 10, low word first.
    const Bytes chip = Read(wire::kReadChip, 16);
    ASSERT_EQ(chip.size(), 256U);
    // Words 9 and 10 are bytes 18 to 21, joined little-endian into one 32-bit value.
    const std::uint32_t given = chip[18] | (chip[19] << 8) | (chip[20] << 16) | (chip[21] << 24);
    EXPECT_EQ(fmt::format("{:04X} {:04X}", given >> 16, given & 0xFFFF), value);
    // The rest of the chip is the job.
    Bytes rest = chip;
    Bytes body = job.body;
    // Those four bytes are zeroed on both sides, so the comparison covers only the rest.
    std::fill(rest.begin() + 18, rest.begin() + 22, 0);
    std::fill(body.begin() + 18, body.begin() + 22, 0);
    EXPECT_EQ(rest, body);
  }
  // The header the program reads back carries the next value.
  const Header header = ReadHeader();
  // After three chips the stored value is 0x00010000 + 1 = 0x00010001, which appears as 01 00 01
  // 00 at header bytes 6 to 9.
  EXPECT_EQ(Bytes(header.begin() + 6, header.begin() + 10), (Bytes{0x01, 0x00, 0x01, 0x00}));
}

// The chips file's lines without their times, which are checked for their form.
std::vector<std::string> ChipLines(const fs::path& folder) {
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFileBytes(folder / "VX3USBOV3Wt.chips"));
  // A UTC timestamp with milliseconds, followed by a tab, begins each line.
  const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, time)) << line;
    // A line without a timestamp is kept whole, after its EXPECT has failed.
    lines.push_back(m.empty() ? line : line.substr(static_cast<std::size_t>(m[0].length())));
  }
  return lines;
}

// Each line holds the action code, the value given to the chip in hex, and PASS or FAIL.
TEST_F(SimulatedWriterTest, EveryProgrammedChipGoesIntoTheChipsFileWhenTheCommandIsAnswered) {
  ASSERT_EQ(Open(), 1);
  Job job;
  job.SetRolling(9, {0xFFFE, 0x0000}, {0x0001, 0x0000});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kAutoProgramChip, job).ok);
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);
  // Commands that program nothing add no line.
  ASSERT_TRUE(Run(wire::kVerifyChip, job).ok);
  // The same chip stays in the socket: Auto Program fails its blank check, Program its cells.
  Settings("[Chip]\nInsertNewAfterProgram=0\n");
  ASSERT_EQ(Open(), 1);
  EXPECT_FALSE(Run(wire::kAutoProgramChip, job).ok);
  EXPECT_FALSE(Run(wire::kProgramChip, job).ok);
  // Both failed actions show 00010000: a failed chip does not advance the value.
  EXPECT_EQ(ChipLines(dir_.path()), (std::vector<std::string>{"0x84\t0000FFFE\tPASS", "0x81\t0000FFFF\tPASS",
                                                               "0x84\t00010000\tFAIL", "0x81\t00010000\tFAIL"}));
}


// A job for the one-byte-per-word chip whose rolling record holds two entries of one byte each:
// the value `low`, `high`, step 1, the order byte after them.
Job OneBytePerWordJob(std::uint8_t low, std::uint8_t high) {
  Job job;
  job.SetChipName("VXTERN");
  job.header[0] = 1;
  job.header[2] = 9;
  job.header[4] = 2;
  job.header[6] = low;
  job.header[7] = high;
  job.header[8] = 0x01;
  job.header[9] = 0x00;
  job.header[10] = 1;
  return job;
}

TEST_F(SimulatedWriterTest, TheChipsFileHasNoValueWithTheRollingCodeOffAndBytesForTheByteDevice) {
  ASSERT_EQ(Open(), 1);
  Job plain;
  ASSERT_EQ(Download(wire::kProgramEeprom, plain), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kProgramChip, plain).ok);
  Job bytes = OneBytePerWordJob(0x01, 0x02);
  ASSERT_EQ(Download(wire::kProgramEeprom, bytes), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kAutoProgramChip, bytes).ok);
  // With the rolling code off the value field is empty. The byte device's value shows its high
  // byte first, so low 01 and high 02 read 0201.
  EXPECT_EQ(ChipLines(dir_.path()), (std::vector<std::string>{"0x81\t\tPASS", "0x84\t0201\tPASS"}));
}

TEST_F(SimulatedWriterTest, StandaloneChipsAdvanceTheValueOnceAndGoIntoTheChipsFile) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // Value 0x1000, step 2.
  job.SetRolling(9, {0x1000, 0x0000}, {0x0002, 0x0000});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // The job is stored; the chips below are programmed at the next open with no host commands.
  ASSERT_EQ(library_.CloseDevice(0), 1);

  Settings("; off-line run\r\n[Writer]\r\nLatencyMs=0\r\nStandaloneChips = 3\r\nTrace=0\r\n");
  ASSERT_EQ(Open(), 1);
  // Three chips take the values 0x1000, 0x1002 and 0x1004.
  EXPECT_EQ(ChipLines(dir_.path()), (std::vector<std::string>{"0x84\t00001000\tPASS", "0x84\t00001002\tPASS",
                                                               "0x84\t00001004\tPASS"}));
  // The key is cleared, nothing else in the file changes, and the chips are counted once.
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "VX3USBOV3Wt.ini"),
            "; off-line run\r\n[Writer]\r\nLatencyMs=0\r\nStandaloneChips =0\r\nTrace=0\r\n");
  ASSERT_EQ(Open(), 1);
  // The key now reads 0, so this open adds no chips.
  EXPECT_EQ(ChipLines(dir_.path()).size(), 3U);
  const Header header = ReadHeader();
  // The next value is 0x1004 + 2 = 0x1006, stored as 06 10 00 00.
  EXPECT_EQ(Bytes(header.begin() + 6, header.begin() + 10), (Bytes{0x06, 0x10, 0x00, 0x00}));
  // The next chip on-line goes on from there.
  const Action action = Run(wire::kAutoProgramChip, job);
  EXPECT_EQ(action.shown, "Auto Program OK\r\nRolling Code : 0000 1006\r\n");
}

TEST_F(SimulatedWriterTest, StandaloneChipsWithoutAJobAreNone) {
  // The key is reset to 0 even though no chip was programmed and no chips file was created.
  Settings("[Writer]\nStandaloneChips=5\n");
  ASSERT_EQ(Open(), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "VX3USBOV3Wt.chips"));
  EXPECT_EQ(testing::ReadFileBytes(dir_.path() / "VX3USBOV3Wt.ini"), "[Writer]\nStandaloneChips=0\n");
}

TEST_F(SimulatedWriterTest, TheRollingValueWrapsAtTheTop) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // 0xFFFFFFFF + 2 wraps modulo 2^32 to 1, so the header holds 01 00 00 00.
  job.SetRolling(9, {0xFFFF, 0xFFFF}, {0x0002, 0x0000});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);
  const Header header = ReadHeader();
  EXPECT_EQ(Bytes(header.begin() + 6, header.begin() + 10), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SimulatedWriterTest, OneBytePerWordChipCarriesItsValueInLowBytes) {
  ASSERT_EQ(Open(), 1);
  // Value 0x00FF with step 1.
  Job job = OneBytePerWordJob(0xFF, 0x00);
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  const Action action = Run(wire::kProgramChip, job);
  EXPECT_TRUE(action.ok);
  // The value is shown as the two bytes, high first: 00 FF.
  EXPECT_EQ(action.shown, "Program OK\r\nRolling Code : 00 FF\r\n");
  const Bytes chip = Read(wire::kReadChip, 16);
  ASSERT_EQ(chip.size(), 256U);
  // Only the low bytes of words 9 and 10 (bytes 18 and 20) take the value, FF and 00. The high
  // bytes 19 and 21 keep the job's body.
  EXPECT_EQ(Bytes(chip.begin() + 18, chip.begin() + 22), (Bytes{0xFF, job.body[19], 0x00, job.body[21]}));
  const Header header = ReadHeader();
  // 0xFF + 1 carries: low byte 00, high byte 01.
  EXPECT_EQ(Bytes(header.begin() + 6, header.begin() + 8), (Bytes{0x00, 0x01}));
}

TEST_F(SimulatedWriterTest, WithoutANewChipTheSecondProgramFails) {
  Settings("[Chip]\nInsertNewAfterProgram=0\n");
  ASSERT_EQ(Open(), 1);
  Job job;
  // A one-word value 0x00FE, so the second program must write 0xFF where the chip holds 0xFE.
  job.SetRolling(9, {0x00FE}, {0x0001});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify OK\r\n");
  // 0xFE cannot become 0xFF in a one-time programmable cell.
  const Action again = Run(wire::kProgramChip, job);
  EXPECT_FALSE(again.ok);
  // The address is the word index in four hex digits: word 9 gives 0009.
  EXPECT_EQ(again.shown, "Program fail at 0009\r\n");
}

TEST_F(SimulatedWriterTest, VerifyAfterProgramSeesTheProgrammedChip) {
  ASSERT_EQ(Open(), 1);
  Job job;
  job.SetRolling(9, {0x1234}, {0x0001});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify OK\r\n");
  // The next programming action gets a new chip.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "Blank check OK\r\n");
}

TEST_F(SimulatedWriterTest, VerifyWithoutTheRollingCodeSkipsItsWords) {
  // The chip holds the job's own body, including at word 9 where the rolling value goes.
  Settings("[Chip]\nContent=job\n");
  ASSERT_EQ(Open(), 1);
  Job job;
  job.SetRolling(9, {0x1234}, {0x0001});
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // A chip programmed elsewhere with the job's own words where the rolling code goes.
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify OK\r\n");
  // With header byte 26 set to 1, the chip below, whose word 9 differs from the job, still
  // verifies.
  job.header[26] = 1;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // The chip file is the job's body with bytes 18 and 19 (word 9) replaced by 01 02.
  dir_.WriteFile("chip.bin", std::string(job.body.begin(), job.body.end()).replace(18, 2, "\x01\x02"));
  Settings("[Chip]\nContent=file:chip.bin\n");
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify OK\r\n");
  job.header[26] = 0;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // With byte 26 back at 0, the same chip fails at word 9.
  EXPECT_EQ(Run(wire::kVerifyChip, job).shown, "Verify fail at 0009\r\n");
}

TEST_F(SimulatedWriterTest, ProgrammingTheSecurityOptionProtectsTheChip) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // 0xF7 is the high byte of word 127, making the word 0xF7FF.
  job.body[255] = 0xF7;  // bit 11 of the last word clear
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // The blank chip passes the security check; once the job is programmed, it fails.
  EXPECT_TRUE(Run(wire::kSecurityCheck, job).ok);
  ASSERT_TRUE(Run(wire::kProgramChip, job).ok);
  EXPECT_FALSE(Run(wire::kSecurityCheck, job).ok);
  // Program type 3 looks at bit 1 instead.
  job.header[123] = 3;
  // Word 127 returns to 0xFFFF, so its bit 1 is set and the new chip stays open under type 3.
  job.body[254] = 0xFF;
  job.body[255] = 0xFF;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  ASSERT_TRUE(Run(wire::kAutoProgramChip, job).ok);  // a new chip
  EXPECT_TRUE(Run(wire::kSecurityCheck, job).ok);
}

TEST_F(SimulatedWriterTest, FlashChipsAreErasedByTheBlankCheckButton) {
  Settings("[Chip]\nContent=job\n");
  ASSERT_EQ(Open(), 1);
  Job job;
  // This chip name makes Blank Check erase instead: the job's contents on the chip become all
  // 0xFF.
  job.SetChipName("VX3F0100");
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "Erase OK\r\n");
  EXPECT_EQ(Read(wire::kReadChip, 16), Bytes(256, 0xFF));
}

TEST_F(SimulatedWriterTest, ReadsGiveTheChipSixteenBytesAtATime) {
  std::string content;
  // A 40-byte chip file, bytes 0xA0 to 0xC7.
  for (int i = 0; i < 40; ++i) content += static_cast<char>(0xA0 + i);
  dir_.WriteFile("chip.bin", content);
  Settings("[Chip]\nContent=file:chip.bin\n");
  ASSERT_EQ(Open(), 1);
  Bytes expected(content.begin(), content.end());
  expected.resize(64, 0xFF);  // past the chip's end
  // 4 chunks give 64 bytes; the 24 bytes past the file's end read as 0xFF. Both read codes give
  // the same data.
  EXPECT_EQ(Read(wire::kReadChip, 4), expected);
  EXPECT_EQ(Read(wire::kReadChipForLoadOtp, 4), expected);
}

// --- firmware ---

TEST_F(SimulatedWriterTest, QueriesAnswerTheFirmwareOfTheSettings) {
  // The reply bytes come from these settings, high byte first: version, date, then host level.
  Settings(
      "[Firmware]\nIapVersion=0x0203\nIapDate=0x2627\nDriverVersion=0x0105\nDriverDate=0x2406\nHostLevel=0xA146\n");
  ASSERT_EQ(Open(), 1);
  // The status query answers the IAP version 02 03, its date 26 27 and host level A1 46, and
  // echoes the query's year and month bytes, 31 and 1.
  EXPECT_EQ(Query({0x04, 0xF5, 0x5F, 0xA1, 0x45, 31, 1, 0x46}), (Reply{0x02, 0x03, 0x26, 0x27, 0xA1, 0x46, 31, 1}));
  // The version query answers the driver version 01 05, its date 24 06 and the host level.
  EXPECT_EQ(Query({0x06, 0xA5}), (Reply{0x01, 0x05, 0x24, 0x06, 0xA1, 0x46}));
  EXPECT_EQ(Query({0x09}), (Reply{0x01}));
}

Bytes UpdateFile(std::size_t size, std::size_t versionAt, std::uint16_t version) {
  Bytes file(size);
  // Byte i is i*13 + 5 modulo 256, then the version is written big-endian at versionAt.
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 13 + 5);
  file[versionAt] = static_cast<std::uint8_t>(version >> 8);
  file[versionAt + 1] = static_cast<std::uint8_t>(version & 0xFF);
  return file;
}

TEST_F(SimulatedWriterTest, IapUpdateTakesTheNewVersionWhenItsChecksumHolds) {
  ASSERT_EQ(Open(), 1);
  // 3600 bytes with version 0x0305 at 0xDF0.
  const Bytes file = UpdateFile(3600, 0xDF0, 0x0305);
  std::uint16_t checksum = 0;
  // The checksum is the 16-bit wrapping sum of the 0xDF0 (3568) bytes before the version.
  for (std::size_t i = 0; i < 0xDF0; ++i) checksum = static_cast<std::uint16_t>(checksum + file[i]);
  const auto send = [&](std::uint8_t code, std::uint16_t sum, const Bytes& data) {
    std::vector<int> statuses;
    // The update command carries the block count 56 in bytes 1 and 2 and the checksum
    // little-endian in bytes 3 and 4. 56 blocks are 3584 bytes.
    EXPECT_EQ(Send(Bytes{code, 56, 0, static_cast<std::uint8_t>(sum & 0xFF), static_cast<std::uint8_t>(sum >> 8)}), 64);
    for (std::size_t block = 0; block < 56; ++block) {
      statuses.push_back(Exchange(Bytes(data.begin() + static_cast<std::ptrdiff_t>(block * 64),
                                        data.begin() + static_cast<std::ptrdiff_t>(block * 64 + 64))));
      if (statuses.back() != wire::kOk) break;
    }
    return statuses;
  };
  std::vector<int> lastFails(56, 1);
  lastFails.back() = 0;
  // With the checksum off by one, every block is taken but the last is refused, and the IAP status
  // query then answers 0.
  EXPECT_EQ(send(wire::kProgramIap, static_cast<std::uint16_t>(checksum + 1), file), lastFails);
  EXPECT_EQ(Query({0x09}), (Reply{0x00}));  // the IAP is broken now

  EXPECT_EQ(send(wire::kProgramIap, checksum, file), std::vector<int>(56, 1));
  // The status query now answers the file's version 03 05, with date 00 00 and the default host
  // level.
  EXPECT_EQ(Query(wire::StatusQuery()), (Reply{0x03, 0x05, 0x00, 0x00, 0xA1, 0x45, 26, 12}));
  EXPECT_EQ(Query({0x09}), (Reply{0x01}));
  EXPECT_EQ(send(wire::kVerifyIap, checksum, file), std::vector<int>(56, 1));
  Bytes changed = file;
  // Byte 643 lies in block 10, so verify accepts ten blocks, refuses the eleventh and the loop
  // stops.
  changed[64 * 10 + 3] ^= 0x10;
  std::vector<int> failsAtTen(10, 1);
  failsAtTen.push_back(0);
  EXPECT_EQ(send(wire::kVerifyIap, checksum, changed), failsAtTen);
}

TEST_F(SimulatedWriterTest, DriverUpdateResetAndCheck) {
  ASSERT_EQ(Open(), 1);
  Bytes file = UpdateFile(4102, 0x1000, 0x0207);
  // Date 24 12 and host level A1 45 follow the version at 0x1000.
  file[0x1002] = 0x24;
  file[0x1003] = 0x12;
  file[0x1004] = 0xA1;
  file[0x1005] = 0x45;
  // 65 blocks are 4160 bytes. The checksum below covers the padding as well.
  file.resize(65 * 64, 0xFF);  // the last block is filled up as the program sends it
  std::uint16_t checksum = 0;
  for (const std::uint8_t byte : file) checksum = static_cast<std::uint16_t>(checksum + byte);
  // This loop keeps sending after a refused block, so all 65 statuses are collected.
  const auto send = [&](std::uint8_t code) {
    std::vector<int> statuses;
    EXPECT_EQ(
        Send(Bytes{code, 65, 0, static_cast<std::uint8_t>(checksum & 0xFF), static_cast<std::uint8_t>(checksum >> 8)}),
        64);
    for (std::size_t block = 0; block < 65; ++block) {
      statuses.push_back(Exchange(Bytes(file.begin() + static_cast<std::ptrdiff_t>(block * 64),
                                        file.begin() + static_cast<std::ptrdiff_t>(block * 64 + 64))));
    }
    return statuses;
  };
  EXPECT_EQ(send(wire::kProgramDriver), std::vector<int>(65, 1));
  // The version query then answers the updated driver's version, date and host level.
  EXPECT_EQ(Query({0x06, 0x5A}), (Reply{0x02, 0x07, 0x24, 0x12, 0xA1, 0x45}));
  EXPECT_EQ(send(wire::kVerifyDriver), std::vector<int>(65, 1));
  EXPECT_EQ(Send(MakeCommand(wire::kResetWriter, 0)), 64);
  EXPECT_FALSE(Receive().has_value());  // a reset has no reply
  // After the reset the driver check answers 1.
  EXPECT_EQ(Exchange({wire::kCheckDriver}), 1);

  // The Writer keeps the new driver across runs, until its setting is changed.
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Query({0x06, 0x5A}), (Reply{0x02, 0x07, 0x24, 0x12, 0xA1, 0x45}));
  Settings("[Firmware]\nDriverVersion=0x0101\n");
  ASSERT_EQ(Open(), 1);
  // The setting replaces only the version; the date and host level stay those of the updated
  // driver.
  EXPECT_EQ(Query({0x06, 0x5A}), (Reply{0x01, 0x01, 0x24, 0x12, 0xA1, 0x45}));
}

// --- faults ---

TEST_F(SimulatedWriterTest, FailedTransfersAreCountedFromEachOpen) {
  // The second write and the third read fail. The run is repeated to show that counting restarts
  // at each open.
  Settings("[Faults]\nFailWriteAt=2\nFailReadAt=3\n");
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(Exchange({wire::kIapStatusQuery}), 1);                  // write 1, read 1
    EXPECT_EQ(Send(MakeCommand(wire::kIapStatusQuery, 0)), 0);  // write 2 fails
    EXPECT_EQ(Exchange({wire::kIapStatusQuery}), 1);                  // write 3, read 2
    EXPECT_EQ(Exchange({wire::kIapStatusQuery}), -1);                 // write 4, read 3 fails
    EXPECT_EQ(Exchange({wire::kIapStatusQuery}), 1);
  }
}

TEST_F(SimulatedWriterTest, AGivenStatusAtAGivenReply) {
  // The fourth reply to Program EEPROM is forced to status 0; replies are counted from 0.
  Settings("[Faults]\nStatusCommand=0x01\nStatusReply=3\nStatus=0\n");
  ASSERT_EQ(Open(), 1);
  Job job;
  EXPECT_EQ(Download(wire::kProgramEeprom, job), (std::vector<int>{1, 1, 1, 0}));
  // The refused block ended the job: there is none.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "No data in EEPROM, please load again !!\r\n");

  // Only action 0x84 gets status 7 on its first reply; Run treats 7 as a final, failed status.
  Settings("[Faults]\nStatusCommand=0x84\nStatusReply=0\nStatus=7\n");
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  EXPECT_EQ(Run(wire::kAutoProgramChip, job).status, 7);
  // Other actions are untouched by that setting.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "Blank check OK\r\n");

  // The final status made a text round: the action has nothing more, and ends with status 0.
  Settings("[Faults]\nStatusCommand=0x85\nStatusReply=0\nStatus=2\n");
  ASSERT_EQ(Open(), 1);
  const Action action = Run(wire::kCheckBeforeRead, job);
  EXPECT_FALSE(action.ok);
  EXPECT_EQ(action.status, wire::kFailed);
}

// --- port-access batches ---

TEST_F(SimulatedWriterTest, PortBatchesLoopTheDataNibbleBackOnTheStatusPort) {
  ASSERT_EQ(Open(), 1);
  // A batch of writes only gives no reply.
  EXPECT_EQ(Send(Bytes{0x05, 0x00, 0x09, 0x02, 0x55, 0x0A}), 64);
  EXPECT_FALSE(Receive().has_value());  // writes only: no reply
  // Byte 0 is the code of the status query, but the query's marks are missing.
  EXPECT_EQ(Exchange({0x04, 0x00, 0x01, 0x03, 0x02}), 0x80 | (0x03 << 3));
}

// --- the program against it ---

TEST(ProgramWithSimulatedWriterTest, ConnectsFromTheProgramFolderAndRunsChipActions) {
  testing::TempDir simFolder;
  testing::SetSimFolder(simFolder.path());
  testing::FakeClock clock;
  // The language file is not in that folder; the expected lines are the English ones.
  text::Language language(simFolder.path() / "language" / "UIEng.ini");
  text::Reporter reporter(language, clock);
  testing::FakeView view;
  reporter.AttachView(&view);
  link::WriterLink link(std::make_unique<DynamicBridgeLibrary>(), reporter, language);
  const writer_ops::WriterServices writer{link, reporter, language};

  // Connecting from the program folder loads the simulated library through the same path as the
  // real one.
  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  // The job, as the EEPROM download sends it.
  Job job;
  job.SetRolling(9, {0x0041, 0x0000}, {0x0001, 0x0000});
  // 6 blocks: two header blocks and four body blocks of the Job fixture.
  ASSERT_TRUE(link.SendWriterCommand(wire::kProgramEeprom, 6));
  for (std::size_t block = 0; block < 6; ++block) {
    const std::uint8_t* from = block < 2 ? job.header.data() + block * 64 : job.body.data() + (block - 2) * 64;
    ASSERT_NE(link.UsbWrite(std::span<const std::uint8_t>(from, 64)), 0);
    Reply reply{};
    ASSERT_NE(link.UsbRead(reply), 0);
    ASSERT_EQ(reply[0], 1);
  }

  // 256 bytes and checksum 0x1234, matching the job just sent.
  const writer_ops::ChipActionImage image{256, 0x1234};
  EXPECT_TRUE(writer_ops::ChipAction(writer, wire::kBlankCheckChip, image));
  EXPECT_TRUE(writer_ops::ChipAction(writer, wire::kAutoProgramChip, image));
  // Both actions' lines are appended in order, and the rolling value 0x41 is shown.
  EXPECT_EQ(view.status, "Blank check OK\r\nAuto Program OK\r\nRolling Code : 0000 0041\r\n");

  writer_ops::EepromHeader header;
  EXPECT_TRUE(writer_ops::ReadBackHeader(writer, wire::kReadHeader, header));
  // After one programmed chip the header's value is 0x41 + 1 = 0x42.
  EXPECT_EQ(header.bytes[6], 0x42);

  // A chip of another type: the Writer's sentence in the language of the window.
  link.ClearConnected();
  std::ofstream(simFolder.path() / "VX3USBOV3Wt.ini") << "[Chip]\nType=VX3C0001\n";
  ASSERT_TRUE(link.UsbConnect(kProgramDir));
  view.status.clear();
  EXPECT_FALSE(writer_ops::ChipAction(writer, wire::kProgramChip, image));
  // The program's line ends with CR LF, which the raw message in the chip action cases lacks.
  EXPECT_EQ(view.status, "IC Error!IC Typis different wih VX3!\r\nPlease check it again\r\n");

  // The port table drives the same Writer once connected.
  link.portAccess().writeByte(link::kDataPort, 0x06);
  // Data 0x06 loops back as 0x80 | 0x30 = 0xB0.
  EXPECT_EQ(link.portAccess().readByte(link::kStatusPort), 0x80 | (0x06 << 3));
  // This test does not use the fixture, so it clears the folder itself.
  testing::SetSimFolder("");
}

// --- the reference exchanges, answered by the simulated Writer ---

struct ReferenceCase {
  const char* exchange;
  const char* settings;
  // When set, the job is downloaded before the exchange starts.
  bool withJob;  // the Job fixture is in the Writer's EEPROM
};

class SimulatedReferenceExchangeTest : public SimulatedWriterTest,
                                       public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(SimulatedReferenceExchangeTest, AnswersEveryPacketWithTheReferenceReply) {
  const auto exchanges = testing::ReadReferenceExchanges(testing::ReferenceExchangesFile());
  const auto found = exchanges.find(GetParam().exchange);
  ASSERT_NE(found, exchanges.end()) << GetParam().exchange;
  Settings(GetParam().settings);
  ASSERT_EQ(Open(), 1);
  if (GetParam().withJob) {
    ASSERT_EQ(Download(wire::kProgramEeprom, Job()), std::vector<int>(6, 1));
  }
  // The second open starts the exchange in a new session; the job is kept across opens, as
  // TheJobAndTheChipOutliveTheProgramRun shows.
  ASSERT_EQ(Open(), 1);
  std::size_t step = 0;
  for (const testing::ExchangeStep& expected : found->second.steps) {
    SCOPED_TRACE(::testing::Message() << "step " << step++);
    // Host steps are sent; every other step must be a reply equal to the recorded bytes.
    if (expected.fromHost) {
      ASSERT_EQ(Send(expected.bytes), 64);
    } else {
      const auto reply = Receive();
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(Bytes(reply->begin(), reply->end()), expected.bytes);
    }
  }
  EXPECT_FALSE(Receive().has_value()) << "a reply more than the exchange has";
  // Protocol complaints go to the trace file, so an empty trace means every packet came in an
  // order the Writer expected.
  EXPECT_EQ(TraceText(), "") << "no packet out of order";
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, SimulatedReferenceExchangeTest,
    ::testing::Values(ReferenceCase{"status_query_january_2031", "", false},
                      ReferenceCase{"version_query_fun6", "", false},
                      ReferenceCase{"auto_program_with_message", "[Chip]\nContent=job\n", true},
                      ReferenceCase{"blank_check_ok", "", true}, ReferenceCase{"header_read_back", "", true}),
    [](const auto& info) { return std::string(info.param.exchange); });

TEST_F(SimulatedWriterTest, TheReferenceEepromCommandOpensAJobOfItsBlockCount) {
  const auto exchanges = testing::ReadReferenceExchanges(testing::ReferenceExchangesFile());
  const auto found = exchanges.find("eeprom_program_command");
  ASSERT_NE(found, exchanges.end());
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Send(found->second.HostPackets().at(0)), 64);
  // 130 blocks of 0x3C must all be accepted under that command.
  for (int block = 0; block < 130; ++block) ASSERT_EQ(Exchange(Bytes(64, 0x3C)), 1) << block;
  // The job is complete: the next packet is a command again.
  EXPECT_EQ(Query({wire::kIapStatusQuery}), (Reply{1}));
  EXPECT_EQ(TraceText(), "");
}

// --- packets the Writer once misread ---

TEST_F(SimulatedWriterTest, AnEepromProgramWithBytesAfterByteThreeIsStillTheJob) {
  ASSERT_EQ(Open(), 1);
  Job job;
  Packet command = MakeCommand(wire::kProgramEeprom, 6);
  // Byte 3 stays 0, so no checksum is present.
  std::fill(command.begin() + 4, command.end(), 0xA5);  // bytes 4 to 63 carry nothing
  ASSERT_EQ(Send(command), 64);
  for (std::size_t block = 0; block < 6; ++block) {
    const std::uint8_t* from = block < 2 ? job.header.data() + block * 64 : job.body.data() + (block - 2) * 64;
    ASSERT_EQ(Exchange(Bytes(from, from + 64)), 1) << block;
  }
  EXPECT_EQ(ReadHeader(), job.header);
  EXPECT_TRUE(Run(wire::kBlankCheckChip, job).ok);
  // The packet was taken as an EEPROM job, so the driver check still answers 1.
  EXPECT_EQ(Exchange({wire::kCheckDriver}), 1) << "the driver is untouched";
}

TEST_F(SimulatedWriterTest, AVerifyOf510BodyBlocksIsNoPortBatch) {
  ASSERT_EQ(Open(), 1);
  Job job;
  // 510 body blocks plus 2 header blocks give 512 = 0x0200 blocks.
  job.body.resize(510 * 64, 0x5A);
  // 0x3FBF = 16319, so the chip has 16320 words, or 32640 bytes = 510 * 64.
  job.header[124] = 0xBF;  // romWords - 1 = 16319
  job.header[125] = 0x3F;
  // The verify command's bytes 1 and 2 are 00 02; the test expects them read as a block count, not
  // a batch.
  ASSERT_EQ(MakeCommand(wire::kVerifyEeprom, 512), (Packet{0x02, 0x00, 0x02}));
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(512, 1));
  EXPECT_EQ(Download(wire::kVerifyEeprom, job), std::vector<int>(512, 1));
  EXPECT_EQ(TraceText(), "");
}

TEST_F(SimulatedWriterTest, APortBatchWithBytesAfterItsUsedLengthIsOnlyThatBatch) {
  ASSERT_EQ(Open(), 1);
  // Eight used bytes (byte 0 = 7, the code of Program IAP): two data writes, a control write,
  // a status read; then what an earlier, longer batch left behind.
  Bytes batch{0x07, 0x00, 0x01, 0x05, 0x01, 0x06, 0x34, 0x02};
  batch.resize(64, 0xEE);
  // Only the eight used bytes count; the read answers nibble 6 as 0x80 | 0x30 = 0xB0.
  EXPECT_EQ(Exchange(batch), 0x80 | (0x06 << 3));
  EXPECT_EQ(Query({wire::kIapStatusQuery}), (Reply{1})) << "the IAP was not opened for programming";
}

// --- packets out of the protocol's order ---

TEST_F(SimulatedWriterTest, APacketOutOfOrderGetsStatusZeroAndAStrictLine) {
  ASSERT_EQ(Open(), 1);
  Job job;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // The header read-back is begun, and its first request is answered.
  ASSERT_EQ(Send(MakeCommand(wire::kReadHeader, 8)), 64);
  ASSERT_TRUE(Receive().has_value());
  // A Blank Check in the middle of the header read-back.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).status, wire::kFailed);
  EXPECT_EQ(TraceText(),
            "! protocol: expected request 2 of 8 of Read Header (0x10) [10 08 00], got Blank Check (0x83) "
            "[83 00 01 34 12]\n");
  // The Writer waits for a command again.
  EXPECT_EQ(Run(wire::kBlankCheckChip, job).shown, "Blank check OK\r\n");

  // Something that is no command at all.
  fs::remove(dir_.path() / "VX3USBOV3Wt.trace");
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange(Bytes(64, 0x55)), 0);
  // The status query's layout is checked: without its last marks it is refused.
  EXPECT_EQ(Exchange({wire::kStatusQuery, 0xF5, 0x5F, 0xA1}), 0);  // the query without its last marks
  EXPECT_EQ(TraceText(),
            "! protocol: expected a command, got a packet that is no command (byte 0 = 0x55)\n"
            "! protocol: expected a command, got Status Query (0x04) [04 F5 5F A1 00] in a layout it does not have\n");
}

TEST_F(SimulatedWriterTest, WithoutStrictModeTheSameAnswerAndNoLine) {
  Settings("[Writer]\nStrict=0\n");
  ASSERT_EQ(Open(), 1);
  // Without strict mode the answer is still 0, but no trace file is created.
  EXPECT_EQ(Exchange(Bytes(64, 0x55)), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "VX3USBOV3Wt.trace"));
}

// --- the trace ---

TEST_F(SimulatedWriterTest, TheTraceShowsEveryCallPacketAndReply) {
  Settings("[Writer]\nTrace=1\n");
  ASSERT_EQ(Open(), 1);
  Job job;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  // Only the lines after this removal are compared.
  fs::remove(dir_.path() / "VX3USBOV3Wt.trace");
  ASSERT_EQ(Open(), 1);
  // The open and close are traced, and the transfers afterwards are still answered.
  EXPECT_EQ(library_.CloseDevice(0), 1);
  ASSERT_TRUE(Run(wire::kBlankCheckChip, job).ok);
  // 59 zero bytes follow the five used bytes of each 64-byte packet.
  const std::string zeros59 = [] {
    std::string text;
    for (int i = 0; i < 59; ++i) text += " 00";
    return text;
  }();
  // "Blank check OK\r" fills all 15 text bytes, so "\n" needs a second text round. An empty
  // argument round and the final ok follow.
  EXPECT_EQ(TraceText(),
            "open 0 -> 1\n"
            "close 0 -> 1\n"
            "W 83 00 01 34 12" + zeros59 + " | Blank Check (0x83), ROM 256 bytes, checksum 0x1234\n"
            "R 02 42 6C 61 6E 6B 20 63 68 65 63 6B 20 4F 4B 0D | status 2 (text \"Blank check OK\\r\")\n"
            "W 83 00 01 34 12" + zeros59 + " | Blank Check (0x83) again\n"
            "R 02 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | status 2 (text \"\\n\")\n"
            "W 83 00 01 34 12" + zeros59 + " | Blank Check (0x83) again\n"
            "R 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | status 3 (arguments 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00)\n"
            "W 83 00 01 34 12" + zeros59 + " | Blank Check (0x83) again\n"
            "R 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | status 1 (ok)\n");
}

TEST_F(SimulatedWriterTest, TheTraceNamesBlocksReadsAndFailedCalls) {
  // The second read of the session fails.
  Settings("[Writer]\nTrace=1\n[Faults]\nFailReadAt=2\n");
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Send(MakeCommand(wire::kReadHeader, 8)), 64);
  ASSERT_TRUE(Receive().has_value());
  ASSERT_EQ(Send(MakeCommand(wire::kReadHeader, 8)), 64);
  EXPECT_FALSE(Receive().has_value());
  ASSERT_EQ(Open(), 1);
  const std::string trace = TraceText();
  EXPECT_NE(trace.find("| Read Header (0x10) request 1 of 8\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("| data 1 of 8\n"), std::string::npos) << trace;
  // The failed read is traced with its result and the reason.
  EXPECT_NE(trace.find("\nR -> 0 (failed by the settings)\n"), std::string::npos) << trace;
  // The reopen records that request 3 was still awaited.
  EXPECT_NE(trace.find("\nopen 0 -> 1 (abandons the wait for request 3 of 8 of Read Header (0x10) [10 08 00])\n"),
            std::string::npos)
      << trace;
}

// --- faults through the program's own operations ---

// The program's link to the simulated Writer, and what it shows.
struct ProgramRig {
  // Members are built in declaration order. clock, language and reporter come before progress,
  // link and update, which take them.
  explicit ProgramRig(const fs::path& folder)
      : language(kProgramDir / "language" / "UIEng.ini"),
        reporter(language, clock),
        progress(clock),
        link(std::make_unique<DynamicBridgeLibrary>(), reporter, language),
        update{{link, reporter, language}, progress, clock, firmware, kProgramDir, "VXHERON", 0x5A} {
    reporter.AttachView(&view);
    // Status output is tied to the test's folder, not the program folder.
    reporter.SetProgramDir(folder);
    progress.AttachView(&view);
  }
  // The services include the fake clock, so timed waits in operations use it.
  writer_ops::WriterServices writer() { return {link, reporter, language, &clock}; }
  // What a command handler does first: reconnect, or report that there is no Writer.
  bool Connect() {
    link.ClearConnected();
    if (link.UsbConnect(kProgramDir)) return true;
    reporter.ReportStatus(language.Text(text::IDS_MESSAGE_USBNOTDETECTED), text::Severity::ErrorLine);
    return false;
  }

  testing::FakeClock clock;
  text::Language language;
  text::Reporter reporter;
  testing::FakeView view;
  writer_ops::ProgressWindow progress;
  link::WriterLink link;
  writer_ops::FirmwareState firmware;
  writer_ops::FirmwareUpdate update;
};

// A raw image of the Job fixture's body, loaded as the program would have it.
image::LoadedImage RawImage(const testing::TempDir& dir, const Job& job) {
  image::LoadedImage image;
  // The body is written as a file in the test folder, and the image refers to it.
  image.imagePath = dir.WriteFile("job.BIN", std::string(job.body.begin(), job.body.end()));
  image.deviceName = "VX3A1234";
  // 256 bytes are 128 words; the checksum matches the Job fixture.
  image.romWords = static_cast<std::uint32_t>(job.body.size() / 2);
  image.romBytes = static_cast<std::uint32_t>(job.body.size());
  image.bodyBytes = image.romBytes;
  image.checksum = 0x1234;
  return image;
}

struct FaultCase {
  const char* name;
  const char* settings;
  std::function<bool(ProgramRig&, const testing::TempDir&)> operation;
  bool ok;
  // A leading "..." makes the rest a substring to find in the status box, not the whole text.
  std::string shown;  // the status box, or a part of it after "..."
  // The minimum real time the operation must take.
  int atLeastMs;
};

class SimulatedFaultTest : public SimulatedWriterTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatedFaultTest, TheProgramMeetsTheFaultAsAWritersFault) {
  // The job is in the Writer, then the fault is set.
  ASSERT_EQ(Open(), 1);
  // The job is downloaded under the default settings, then the fault settings are written; the
  // rig's connect reopens the Writer with them.
  ASSERT_EQ(Download(wire::kProgramEeprom, Job()), std::vector<int>(6, 1));
  Settings(GetParam().settings);
  ProgramRig rig(dir_.path());
  ASSERT_TRUE(rig.Connect());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetParam().operation(rig, dir_), GetParam().ok);
  // Measured in real time, so the simulated delays must actually pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(GetParam().atLeastMs));
  const std::string& shown = GetParam().shown;
  if (shown.starts_with("...")) {
    EXPECT_NE(rig.view.status.find(shown.substr(3)), std::string::npos) << rig.view.status;
  } else {
    EXPECT_EQ(rig.view.status, shown);
  }
}

bool DownloadJob(ProgramRig& rig, const testing::TempDir& dir) {
  const image::LoadedImage image = RawImage(dir, Job());
  // Default rolling settings.
  const rolling::RollingSettings rolling;
  writer_ops::EepromHeader header;
  const writer_ops::EepromDownload download{rig.writer(), image, rolling, header, rig.progress, dir.path(),
                                            dir.path()};
  return writer_ops::EepromAction(download, writer_ops::kEepromProgram, writer_ops::kEepromJobLabel);
}

bool ChipAction(ProgramRig& rig, std::uint8_t action) {
  // 256 bytes and checksum 0x1234, the Job fixture's.
  return writer_ops::ChipAction(rig.writer(), action, {256, 0x1234});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatedFaultTest,
    ::testing::Values(
        // Transfer 6 is the write of the first body block (command, then two header blocks
        // with their replies); the Writer is gone, and the next command finds none.
        FaultCase{"UnplugDuringAnEepromDownload", "[Faults]\nUnplugAtTransfer=6\n",
                  [](ProgramRig& rig, const testing::TempDir& dir) {
                    // If the download fails, the rig's reconnect must find no Writer and add its
                    // line. Succeeding at either would make the case true.
                    const bool ok = DownloadJob(rig, dir);
                    return ok || rig.Connect();
                  },
                  false, std::string(testing::kWriteFailLines) + "Err: USB not detected !!!\r\n", 0},
        FaultCase{"ReadThatTimesOut", "[Faults]\nReadTimeoutAt=3\nReadTimeoutMs=60\n",
                  [](ProgramRig& rig, const testing::TempDir&) {
                    writer_ops::EepromHeader header;
                    return writer_ops::ReadBackHeader(rig.writer(), wire::kReadHeader, header);
                  },
                  false, "Err: USB read error on transfer !!!\r\nErr: USB read data fail !!!\r\n", 60},
        FaultCase{"ActionThatNeverEnds", "[Faults]\nHangAction=0x84\n",
                  [](ProgramRig& rig, const testing::TempDir&) {
                    // Every round of the busy Writer takes a second.
                    rig.clock.tick = std::chrono::seconds(1);
                    return ChipAction(rig, wire::kAutoProgramChip);
                  },
                  false, "...Err: The Writer did not finish Auto Program in 120 s\r\n", 0},
        FaultCase{"RestartWindowWithoutTheWait", "[Timing]\nRestartMs=5000\n",
                  [](ProgramRig& rig, const testing::TempDir&) {
                    return writer_ops::ResetStep(rig.update, wire::kResetWriter) &&
                           writer_ops::ResetStep(rig.update, wire::kCheckDriver);
                  },
                  false, "...Driver not ready after reset !!", 0},
        FaultCase{"ChipThatFailsVerifyAtAnAddress", "[Chip]\nContent=job\nVerifyFailAt=0x0010\n",
                  [](ProgramRig& rig, const testing::TempDir&) { return ChipAction(rig, wire::kVerifyChip); },
                  false, "Verify fail at 0010\r\n", 0},
        FaultCase{"OperationsTakeTheirTime",
                  "[Timing]\nBlankCheckMsPerKB=30\nProgramMsPerKB=40\nVerifyMsPerKB=50\n",
                  [](ProgramRig& rig, const testing::TempDir&) { return ChipAction(rig, wire::kAutoProgramChip); },
                  true, "Auto Program OK\r\n", 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedWriterTest, AnUnpluggedWriterComesBackWhenItsSettingChanges) {
  Settings("[Faults]\nUnplugAtTransfer=2\n");
  ASSERT_EQ(Open(), 1);
  // The write is transfer 1; the read, transfer 2, fails as the Writer goes away.
  EXPECT_EQ(Exchange({wire::kIapStatusQuery}), -1);  // the read is transfer 2
  EXPECT_EQ(Open(), 0);
  // The Writer stays away until the setting changes.
  EXPECT_EQ(Open(), 0) << "still away at the next probe";
  Settings("[Faults]\nUnplugAtTransfer=0\n");
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({wire::kIapStatusQuery}), 1);
}

TEST_F(SimulatedWriterTest, TheDriverRestartWaitOfTheProgramOutlastsTheRestartWindow) {
  // The driver of another date is sent, the Writer reset; the program's 30-second wait (here
  // a hundredth of it in real time) covers the restart, so the check after it succeeds.
  Settings("[Timing]\nRestartMs=150\n[Firmware]\nDriverDate=0x0001\n");
  ProgramRig rig(dir_.path());
  struct ScaledClock final : platform::Clock {
    std::tm LocalNow() override { return fixed.LocalNow(); }
    // Records the nominal time and sleeps one hundredth of it: the 30 s wait takes 300 ms, longer
    // than the 150 ms restart.
    void SleepFor(std::chrono::milliseconds duration) override {
      slept += duration;
      std::this_thread::sleep_for(duration / 100);
    }
    testing::FakeClock fixed;
    std::chrono::milliseconds slept{0};
  } clock;
  const writer_ops::FirmwareUpdate update{rig.writer(), rig.progress, clock, rig.firmware, kProgramDir, "VXHERON",
                                          0x5A};
  ASSERT_TRUE(rig.Connect());
  EXPECT_TRUE(writer_ops::UpdateDriver(update)) << rig.view.status;
  EXPECT_TRUE(rig.firmware.updatePerformed);
  // Exactly 30 s in all: the update sleeps only for the restart wait.
  EXPECT_EQ(clock.slept, std::chrono::seconds(30));
}

// --- the shipped settings ---

TEST_F(SimulatedWriterTest, EveryShippedSettingIsDocumentedInTheFileAndTheReadme) {
  const fs::path source = VX3WT_SOURCE_DIR;
  const std::string ini = testing::ReadFileBytes(source / "writer_sim" / "VX3USBOV3Wt.ini");
  const std::string readme = testing::ReadFileBytes(source / "README.md");
  ASSERT_FALSE(ini.empty());
  std::size_t keys = 0;
  std::istringstream lines(ini);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    // Blank lines, comments, section headers and lines without '=' carry no key.
    if (line.empty() || line[0] == ';' || line[0] == '[' || equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    ++keys;
    // Each key must be explained in the file by a comment of ";", three spaces, then the key and
    // '='. The README must name it in backticks.
    EXPECT_NE(ini.find(";   " + key + "="), std::string::npos) << key << " is not explained in the file";
    EXPECT_NE(readme.find("`" + key + "`"), std::string::npos) << key << " is not in the README";
  }
  // At least one key must be found, so an empty or unparsed file cannot pass.
  EXPECT_GT(keys, 0U);
}

TEST_F(SimulatedWriterTest, TheShippedSettingsAreTheDefaultWriter) {
  // The shipped settings file is placed in the test's folder.
  fs::copy_file(fs::path(VX3WT_SOURCE_DIR) / "writer_sim" / "VX3USBOV3Wt.ini", dir_.path() / "VX3USBOV3Wt.ini");
  ASSERT_EQ(Open(), 1);
  Job job;
  ASSERT_EQ(Download(wire::kProgramEeprom, job), std::vector<int>(6, 1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(wire::kAutoProgramChip, job).shown, "Auto Program OK\r\n");
  // The default Writer runs the action in under a second of real time and writes no trace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(dir_.path() / "VX3USBOV3Wt.trace"));
}

}  // namespace
}  // namespace vx3::sim_test
