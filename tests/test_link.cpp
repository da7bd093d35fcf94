// The Writer link: binding and probing the bridge library, the two transfers, their guard and
// their failure lines.
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "link/bridge_library.h"
#include "link/library_file.h"
#include "link/writer_link.h"
#include "support/fake_bridge.h"
#include "ui_text/ui_texts.h"

namespace vx3::link {
namespace {

namespace fs = std::filesystem;
using testing::FakeLink;

// Expected status-box lines in the default English texts. Each ends in CR LF, and the status text
// accumulates, so tests compare concatenations of these such as kLibraryMissing + kNotDetected.
const std::string kWriteFail = "Err: USB write data fail !!!\r\n";
const std::string kReadFail = "Err: USB read error on transfer !!!\r\n";
const std::string kLibraryMissing = "Err: Can't find USB VX3USBOV3Wt.DLL ,please check again !!!\r\n";
const std::string kNotDetected = "Err: USB not detected !!!\r\n";

// What every command handler does around the connect.
bool ConnectStep(WriterLink& link, text::Reporter& reporter, const text::Language& language,
                 const std::filesystem::path& programDir) {
  // The flag is cleared before every connect, so each command probes the Writer anew.
  // SecondConnectProbesWithoutLoadingAgain sees a second OpenDevice after the same clearing.
  link.ClearConnected();
  if (link.UsbConnect(programDir)) return true;
  // The caller's own line comes after whatever UsbConnect already reported. With no library the
  // status box therefore reads kLibraryMissing, then kNotDetected.
  reporter.ReportStatus(language.Text(text::IDS_MESSAGE_USBNOTDETECTED), text::Severity::ErrorLine);
  return false;
}

// The library path is the program folder, then "DLL", then the fixed file name. The probe is one
// OpenDevice followed at once by one CloseDevice.
TEST(LinkConnectTest, LoadsTheLibraryFromTheProgramFolderAndOnlyProbes) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  EXPECT_TRUE(rig.link.connected());
  EXPECT_EQ(rig.bridge.loadedFrom, rig.dir.path() / "DLL" / "VX3USBOV3Wt.DLL");
  // The device is opened and closed at once: no transfer opens or closes it later.
  EXPECT_EQ(rig.bridge.calls, (std::vector<std::string>{"Load", "OpenDevice", "CloseDevice"}));
  // Both the open and the close of the probe address device index 0.
  EXPECT_EQ(rig.bridge.devices, (std::vector<int>{0, 0}));
  // A successful connect writes nothing to the status box.
  EXPECT_EQ(rig.view.status, "");
}

// Only the connected flag is cleared between the two connects; the library stays loaded.
TEST(LinkConnectTest, SecondConnectProbesWithoutLoadingAgain) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  rig.link.ClearConnected();
  ASSERT_TRUE(rig.Connect());
  // One load but two probes: a loaded library is reused, and only the device is opened and closed
  // again.
  EXPECT_EQ(rig.bridge.loads, 1);
  EXPECT_EQ(rig.bridge.Count("OpenDevice"), 2);
  EXPECT_EQ(rig.bridge.Count("CloseDevice"), 2);
}

// Parameterised over the value the fake bridge returns from OpenDevice.
class ProbeResultTest : public ::testing::TestWithParam<int> {};

// Only an OpenDevice result of exactly 1 counts as a Writer. Every other value still closes the
// device, then unloads the library.
TEST_P(ProbeResultTest, AnythingButOneIsNoWriterAndUnloads) {
  FakeLink rig;
  rig.bridge.openDeviceResult = GetParam();
  EXPECT_FALSE(ConnectStep(rig.link, rig.reporter, rig.language, rig.dir.path()));
  EXPECT_FALSE(rig.link.connected());
  // CloseDevice is called even after a failed probe, and Unload comes last.
  EXPECT_EQ(rig.bridge.calls, (std::vector<std::string>{"Load", "OpenDevice", "CloseDevice", "Unload"}));
  EXPECT_EQ(rig.view.status, kNotDetected);
  // The next connect loads the library again.
  rig.bridge.openDeviceResult = 1;
  // The earlier failure unloaded the library, so this connect counts a second load.
  EXPECT_TRUE(rig.Connect());
  EXPECT_EQ(rig.bridge.loads, 2);
}

// Zero, another positive value, a negative value and a byte's maximum all stand for the
// other-than-one case.
INSTANTIATE_TEST_SUITE_P(Results, ProbeResultTest, ::testing::Values(0, 2, -1, 255));

// The fake refuses the load. Its own missing-library line is reported first, then ConnectStep adds
// its not-detected line.
TEST(LinkConnectTest, MissingLibraryIsReportedBeforeTheCallersLine) {
  FakeLink rig;
  rig.bridge.loadSucceeds = false;
  EXPECT_FALSE(ConnectStep(rig.link, rig.reporter, rig.language, rig.dir.path()));
  EXPECT_EQ(rig.view.status, kLibraryMissing + kNotDetected);
  // Without a library no probe is attempted.
  EXPECT_EQ(rig.bridge.Count("OpenDevice"), 0);
  // Every later command tries and reports again.
  EXPECT_FALSE(ConnectStep(rig.link, rig.reporter, rig.language, rig.dir.path()));
  // Nothing is remembered from the failed load: the second command appends both lines again.
  EXPECT_EQ(rig.view.status, kLibraryMissing + kNotDetected + kLibraryMissing + kNotDetected);
}

// Uses the real DynamicBridgeLibrary against an empty temporary folder, first with no file at all
// and then with a text file in the library's place.
TEST(LinkConnectTest, RealLoaderRefusesAMissingFileAndAFileThatIsNoLibrary) {
  testing::TempDir dir;
  testing::FakeClock clock;
  // The language file is not in the temporary folder; the expected lines are the English ones.
  text::Language language(dir.path() / "language" / "UIEng.ini");
  text::Reporter reporter(language, clock);
  testing::FakeView view;
  reporter.AttachView(&view);
  WriterLink link(std::make_unique<DynamicBridgeLibrary>(), reporter, language);

  EXPECT_FALSE(ConnectStep(link, reporter, language, dir.path()));
  EXPECT_EQ(view.status, kLibraryMissing + kNotDetected);

  // Only the second attempt's lines are compared, so the box is emptied first.
  view.status.clear();
  dir.WriteFile("DLL/VX3USBOV3Wt.DLL", "this is not a library");
  EXPECT_FALSE(ConnectStep(link, reporter, language, dir.path()));
  // A file that exists but cannot be loaded gets its own line, distinct from the missing-file
  // line, and it still comes before the caller's not-detected line.
  EXPECT_EQ(view.status, "Err: VX3USBOV3Wt.DLL is not a library this program can load !!!\r\n" + kNotDetected);
  // A refused load leaves nothing loaded.
  EXPECT_FALSE(link.library().IsLoaded());
}

// The first bytes of library files: a DOS stub whose e_lfanew (at 0x3C) points at "PE\0\0" and
// the machine, or an ELF identification.
std::string PeHeader(std::uint16_t machine, std::uint32_t peAt = 0x80) {
  // The size covers the 4-byte signature plus the 20-byte COFF file header after it. With the
  // default offset 0x80 that is 152 bytes.
  std::string bytes(peAt + 24, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // Stores the signature offset little-endian in bytes 0x3C to 0x3F. For 0x80 these are 80 00 00
  // 00.
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((peAt >> (8 * i)) & 0xFF);
  // The explicit length 4 keeps the two NUL bytes of the signature, which a C string would cut
  // off.
  bytes.replace(peAt, 4, std::string("PE\0\0", 4));
  // Machine field, little-endian right after the signature. For example, 0x8664 is stored as 64
  // 86.
  bytes[peAt + 4] = static_cast<char>(machine & 0xFF);
  bytes[peAt + 5] = static_cast<char>(machine >> 8);
  return bytes;
}
// Magic 7F 'E' 'L' 'F', then the class byte (1 for 32-bit, 2 for 64-bit in the ELF standard),
// padded to 64 bytes. The literal is split so the hex escape cannot take the following 'E' into
// it.
std::string ElfHeader(char elfClass) { return std::string("\x7F" "ELF", 4) + elfClass + std::string(59, '\0'); }

// The name is used only to name each instantiated test, through the lambda at the end of the
// instantiation.
struct HeaderCase {
  const char* name;
  std::string header;
  LibraryFormat format;
  int bits;
};

class LibraryHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LibraryHeaderTest, TellsTheFormatAndTheWordSize) {
  // The format and the word size are judged from the bytes alone, with no file on disk.
  const LibraryFile file = LibraryFileFromHeader(GetParam().header);
  EXPECT_EQ(file.format, GetParam().format);
  EXPECT_EQ(file.bits, GetParam().bits);
}

// The x86, x64 and ARM64 machine codes give 32, 64 and 64 bits. Any other machine still reads as
// PE, but with bits 0. A header that stops inside the machine field (0x85 bytes), an offset past
// the data (cut at 0x40), or an offset of 0xFFFFFFFF from the all-0xFF stub each gives Unknown.
// The offset 0x40 case shows a PE header may start right after the 0x3C field.
INSTANTIATE_TEST_SUITE_P(
    Headers, LibraryHeaderTest,
    ::testing::Values(HeaderCase{"PeX86", PeHeader(0x014C), LibraryFormat::Pe, 32},
                      HeaderCase{"PeX64", PeHeader(0x8664), LibraryFormat::Pe, 64},
                      HeaderCase{"PeArm64", PeHeader(0xAA64), LibraryFormat::Pe, 64},
                      HeaderCase{"PeOtherMachine", PeHeader(0x0200), LibraryFormat::Pe, 0},
                      HeaderCase{"PeHeaderAtTheStubsEnd", PeHeader(0x014C, 0x40), LibraryFormat::Pe, 32},
                      HeaderCase{"PeHeaderCutShort", PeHeader(0x8664).substr(0, 0x80 + 5), LibraryFormat::Unknown, 0},
                      HeaderCase{"PeOffsetPastTheEnd", PeHeader(0x8664).substr(0, 0x40), LibraryFormat::Unknown, 0},
                      HeaderCase{"DosStubOnly", std::string("MZ") + std::string(0x3E, '\xFF'), LibraryFormat::Unknown, 0},
                      HeaderCase{"Elf32", ElfHeader(1), LibraryFormat::Elf, 32},
                      HeaderCase{"Elf64", ElfHeader(2), LibraryFormat::Elf, 64},
                      HeaderCase{"ElfOfNoClass", ElfHeader(0), LibraryFormat::Elf, 0},
                      HeaderCase{"Text", "this is not a library", LibraryFormat::Unknown, 0},
                      HeaderCase{"Empty", "", LibraryFormat::Unknown, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A library of the other word size (a 32-bit DLL under the 64-bit program) is named as such,
// in the operator's language; a library of the other system is no library here.
TEST(LinkConnectTest, ALibraryOfTheOtherWordSizeOrSystemIsSaidAsSuch) {
#ifdef _WIN32
  const std::string otherBits = PeHeader(kProgramBits == 64 ? 0x014C : 0x8664);
  const std::string otherSystem = ElfHeader(kProgramBits == 64 ? 2 : 1);
#else
  const std::string otherBits = ElfHeader(kProgramBits == 64 ? 1 : 2);
  const std::string otherSystem = PeHeader(kProgramBits == 64 ? 0x8664 : 0x014C);
#endif
  // The library's word size, for example 32 when kProgramBits is 64.
  const int theirBits = kProgramBits == 64 ? 32 : 64;
  testing::TempDir dir;
  testing::FakeClock clock;
  text::Language english(dir.path() / "language" / "UIEng.ini");
  text::Reporter reporter(english, clock);
  testing::FakeView view;
  reporter.AttachView(&view);
  WriterLink link(std::make_unique<DynamicBridgeLibrary>(), reporter, english);

  dir.WriteFile("DLL/VX3USBOV3Wt.DLL", otherBits);
  EXPECT_FALSE(ConnectStep(link, reporter, english, dir.path()));
  // The three numbers are the library's bits, the program's bits, and the bits of the replacement
  // to install. For a 64-bit program this reads 32, 64, 64.
  EXPECT_EQ(view.status, fmt::format("Err: VX3USBOV3Wt.DLL is a {}-bit library and this program is {}-bit: it cannot "
                                     "load it. Put the {}-bit VX3USBOV3Wt.DLL of the Writer's software in its place "
                                     "!!!\r\n",
                                     theirBits, kProgramBits, kProgramBits) +
                         kNotDetected);

  view.status.clear();
  dir.WriteFile("DLL/VX3USBOV3Wt.DLL", otherSystem);
  EXPECT_FALSE(ConnectStep(link, reporter, english, dir.path()));
  // A library built for the other system gets the generic line even when its word size matches the
  // program's.
  EXPECT_EQ(view.status, "Err: VX3USBOV3Wt.DLL is not a library this program can load !!!\r\n" + kNotDetected);

  // The Chinese language file is read from the source tree. LibraryLoadFailureText gives the
  // sentence without the "Err: " prefix and the CR LF that the status line adds.
  const text::Language chinese(fs::path(VX3WT_SOURCE_DIR) / "data" / "language" / "UIChina.ini");
  EXPECT_EQ(LibraryLoadFailureText(chinese, LibraryFileFromHeader(otherBits)),
            fmt::format("VX3USBOV3Wt.DLL 是 {} 位的库，本程序是 {} 位的，无法加载它。请换上 Writer 软件中 {} 位的 "
                        "VX3USBOV3Wt.DLL！",
                        theirBits, kProgramBits, kProgramBits));
}

// No connect has happened, so each transfer returns 0 without calling the bridge.
TEST(LinkTransferTest, TransfersBeforeAConnectFailSilently) {
  FakeLink rig;
  const Packet packet{};
  Reply reply{};
  EXPECT_EQ(rig.link.UsbWrite(packet), 0);
  EXPECT_EQ(rig.link.UsbRead(reply), 0);
  // SendWriterCommand returns false and is the only one of the three calls that reports, with its
  // own write-fail line.
  EXPECT_FALSE(rig.link.SendWriterCommand(command::kReadHeader, 8));
  // Only the command sender, which has its own line, says anything.
  EXPECT_EQ(rig.view.status, kWriteFail);
  // Neither the write counter nor the read counter of the fake moved.
  EXPECT_EQ(rig.bridge.writes + rig.bridge.reads, 0);
}

TEST(LinkTransferTest, ResultsOfTheBridgeAreReturnedUnchanged) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  // The queued reply has three bytes; the read still returns 16, and the remaining 13 bytes are
  // zero.
  rig.bridge.QueueReply({1, 2, 3});
  const Packet packet = MakeCommandPacket(0x84, 0);
  Reply reply{};
  // 64 and 16 are the fake bridge's own return values, passed through the link unchanged.
  EXPECT_EQ(rig.link.UsbWrite(packet), 64);
  EXPECT_EQ(rig.link.UsbRead(reply), 16);
  EXPECT_EQ(reply, (Reply{1, 2, 3}));
  // Transfers address device 0, like the probe.
  EXPECT_EQ(rig.bridge.devices.back(), 0);
}

TEST(LinkTransferTest, FailedWriteReportsDisconnectsAndSilencesTheRest) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  // Makes the first write after the connect fail in the fake bridge.
  rig.bridge.failWriteAt = 1;
  // A reply is queued, so a read that returns 0 below can only be the link refusing, not an empty
  // queue.
  rig.bridge.QueueStatus(1);
  const Packet packet{};
  Reply reply{};
  EXPECT_EQ(rig.link.UsbWrite(packet), 0);
  EXPECT_FALSE(rig.link.connected());
  EXPECT_EQ(rig.view.status, kWriteFail);
  // The rest of the operation: no call reaches the bridge, nothing more is said.
  EXPECT_EQ(rig.link.UsbRead(reply), 0);
  EXPECT_EQ(rig.link.UsbWrite(packet), 0);
  EXPECT_EQ(rig.view.status, kWriteFail);
  EXPECT_EQ(rig.bridge.reads, 0);
  EXPECT_EQ(rig.bridge.writes, 1);
  // The next command connects again.
  EXPECT_TRUE(rig.Connect());
  EXPECT_EQ(rig.link.UsbWrite(packet), 64);
}

// The language file overrides the error prefix and the write-fail text but not the read-fail text.
// The read line therefore shows the Chinese prefix with English words.
TEST(LinkTransferTest, FailedReadReportsItsFixedTextInAnyLanguage) {
  FakeLink rig;
  rig.dir.WriteFile(
      "language/UIEng.ini",
      "[STRING TABLE]\r\nIDS_MESSAGE_Error=\"错误: \"\r\nIDS_MESSAGE_USBWriteDataFail=USB 写入数据失败！\r\n");
  ASSERT_TRUE(rig.Connect());
  Reply reply{};
  EXPECT_EQ(rig.link.UsbRead(reply), 0);  // nothing scripted: the read fails
  EXPECT_FALSE(rig.link.connected());
  EXPECT_EQ(rig.view.status, "错误: USB read error on transfer !!!\r\n");
  ASSERT_TRUE(rig.Connect());
  // Fails the next write, whatever the running write count is.
  rig.bridge.failWriteAt = rig.bridge.writes + 1;
  EXPECT_FALSE(rig.link.SendWriterCommand(command::kReadChip, 512));
  // A failed command write gives two write-fail lines: one from the transfer itself and one from
  // the command sender.
  EXPECT_EQ(rig.view.status,
            "错误: USB read error on transfer !!!\r\n错误: USB 写入数据失败！\r\n错误: USB 写入数据失败！\r\n");
}

// Byte 0 carries the code. The argument goes little-endian into bytes 1 and 2 (0x0201 becomes 01
// 02), and the remaining 61 of the 64 bytes stay zero.
TEST(LinkTransferTest, CommandPacketLayout) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.link.SendWriterCommand(command::kReadChip, 0x0201));
  std::vector<std::uint8_t> expected(64, 0);
  expected[0] = 0x80;
  expected[1] = 0x01;
  expected[2] = 0x02;
  // Sending a command writes exactly one packet and reads no reply.
  ASSERT_EQ(rig.bridge.written.size(), 1U);
  EXPECT_EQ(rig.bridge.written[0], expected);
}

TEST(LinkTransferTest, ReadBufferIsClearedBeforeTheBridgeFillsIt) {
  // A bridge that reports success without writing anything.
  class SilentBridge final : public BridgeLibrary {
   public:
    // Every call reports success, and WriteOut and ReadIn return the requested length without
    // touching the buffer.
    bool Load(const std::filesystem::path&) override { return true; }
    void Unload() override {}
    bool IsLoaded() const override { return true; }
    int OpenDevice(int) override { return 1; }
    int CloseDevice(int) override { return 1; }
    int WriteOut(int, unsigned char*, int length) override { return length; }
    int ReadIn(int, unsigned char*, int length) override { return length; }
  };
  testing::FakeClock clock;
  text::Language language;
  text::Reporter reporter(language, clock);
  WriterLink link(std::make_unique<SilentBridge>(), reporter, language);
  // SilentBridge ignores the path, so an empty one connects.
  ASSERT_TRUE(link.UsbConnect({}));
  Reply reply;
  // Stale bytes in the caller's reply must not survive a read that the bridge does not fill.
  reply.fill(2);  // what a previous "message follows" reply left
  EXPECT_EQ(link.UsbRead(reply), 16);
  // An all-zero reply after the read proves UsbRead cleared the buffer before handing it to the
  // bridge.
  EXPECT_EQ(reply, Reply{});
}

// The hook runs inside the bridge's write, so the nested UsbRead overlaps it on the same thread.
TEST(LinkBusyGuardTest, AnOverlappingTransferFailsWithoutReachingTheBridge) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  rig.bridge.QueueStatus(1);
  int overlapResult = -1;
  Reply overlapReply{};
  rig.bridge.duringWrite = [&] { overlapResult = rig.link.UsbRead(overlapReply); };
  const Packet packet{};
  // The outer write still returns 64. The nested read returns 0, never reaches the bridge, reports
  // the read-fail line and leaves the link disconnected.
  EXPECT_EQ(rig.link.UsbWrite(packet), 64);  // the transfer in progress completes
  EXPECT_EQ(overlapResult, 0);
  EXPECT_EQ(rig.bridge.reads, 0);
  EXPECT_EQ(rig.view.status, kReadFail);
  EXPECT_FALSE(rig.link.connected());
}

// If the guard waited instead of failing, this test would deadlock: release is set only after the
// second write returns.
TEST(LinkBusyGuardTest, AnOverlapFromAnotherThreadFailsAtOnceInsteadOfWaiting) {
  FakeLink rig;
  ASSERT_TRUE(rig.Connect());
  // entered signals that the first write is inside the bridge; released holds it there until the
  // main thread lets go.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  rig.bridge.duringWrite = [&] {
    entered.set_value();
    released.wait();
  };
  int firstResult = -1;
  std::thread first([&] {
    const Packet packet{};
    firstResult = rig.link.UsbWrite(packet);
  });
  // Ensures the second write is attempted only while the first holds the link.
  entered.get_future().wait();
  const Packet second = MakeCommandPacket(0x81, 0);
  EXPECT_EQ(rig.link.UsbWrite(second), 0);  // returns while the first still runs
  release.set_value();
  first.join();
  EXPECT_EQ(firstResult, 64);
  // Only the first write reached the bridge; the refused one reported the single write-fail line.
  EXPECT_EQ(rig.bridge.writes, 1);
  EXPECT_EQ(rig.view.status, kWriteFail);
}

}  // namespace
}  // namespace vx3::link

namespace vx3::link {
namespace {

// A window that counts how often it is told to show its held-back lines, and what the bridge
// had been sent by then.
class PendingCountingView : public testing::FakeView {
 public:
  // Counts the calls instead of showing anything, so the test can see when the link asks for
  // pending lines.
  void ShowPendingStatus() override { ++shown; }
  int shown = 0;
};

TEST(LinkTransferTest, EveryTransferFirstShowsTheHeldBackStatusLines) {
  FakeLink fake;
  PendingCountingView view;
  fake.reporter.AttachView(&view);
  ASSERT_TRUE(fake.Connect());
  int shownAtWrite = -1;
  // Records the count at the moment the bridge receives the write.
  fake.bridge.duringWrite = [&] { shownAtWrite = view.shown; };
  fake.bridge.QueueStatus(1);
  std::array<std::uint8_t, kPacketSize> packet{};
  Reply reply{};
  ASSERT_NE(fake.link.UsbWrite(packet), 0);
  ASSERT_NE(fake.link.UsbRead(reply), 0);
  // A count of 1 inside the bridge means the held-back lines were shown before the write reached
  // it. The read shows them once more.
  EXPECT_EQ(shownAtWrite, 1);
  EXPECT_EQ(view.shown, 2);
  // view is declared after fake and is destroyed first, so the reporter must let go of it before
  // the scope ends.
  fake.reporter.AttachView(nullptr);
}

}  // namespace
}  // namespace vx3::link
