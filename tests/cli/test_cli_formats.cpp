// read --out and info --dump in every format, through the built executable: the Intel HEX and
// S-record files give back exactly the bytes when other tools turn them into binaries, the raw
// bytes are the read-back file's and the image's ROM, and a bad format or file is refused.
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "support/temp_dir.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

constexpr std::string_view kImage = "samples/VX3P1020.VX3";
// The read-back file beside the image.
constexpr std::string_view kReadBackFile = "samples/VX3P1020.BBB";
constexpr std::string_view kListingStart = "000000 : ";

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool HasTool(std::string_view tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` (in the shell); true when it exited 0.
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The Intel HEX or S-record file turned into a binary by another tool.
enum class Tool { SrecCatIntel, SrecCatMotorola, ObjcopyIhex };
struct ToolCase {
  const char* name;
  const char* format;     // the --format given
  const char* extension;  // of the file it is written to
  Tool tool;
};
constexpr ToolCase kToolCases[] = {
    {"IntelHexThroughSrecCat", "ihex", ".hex", Tool::SrecCatIntel},
    {"IntelHexThroughObjcopy", "ihex", ".hex", Tool::ObjcopyIhex},
    {"SRecordsThroughSrecCat", "srec", ".s19", Tool::SrecCatMotorola},
    {"SRecordsByTheSrecExtension", "srec", ".srec", Tool::SrecCatMotorola},
};

class CliFormatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.SimSettings();
    ASSERT_EQ(folder_.Run("load " + std::string(kImage)).exitCode, 0);
    ASSERT_EQ(folder_.Run("auto-program --no-wait").exitCode, 0);
    folder_.SimSettings("[Chip]\nContent=job\n");
  }
  fs::path In(std::string_view name) const { return folder_.programDir() / name; }

  // The binary the tool of `c` makes of `file`; empty when it fails (a failure of the test).
  std::string ToBinary(const ToolCase& c, const fs::path& file) const {
    const fs::path out = file.string() + ".tool.bin";
    std::string command;
    switch (c.tool) {
      case Tool::SrecCatIntel: command = "srec_cat " + Quoted(file) + " -Intel -o " + Quoted(out) + " -Binary"; break;
      case Tool::SrecCatMotorola:
        command = "srec_cat " + Quoted(file) + " -Motorola -o " + Quoted(out) + " -Binary";
        break;
      case Tool::ObjcopyIhex: command = "objcopy -I ihex -O binary " + Quoted(file) + " " + Quoted(out); break;
    }
    EXPECT_TRUE(Succeeds(command)) << command;
    return testing::ReadFileBytes(out);
  }

  void SkipWithoutTool(const ToolCase& c) {
    const std::string_view tool = c.tool == Tool::ObjcopyIhex ? "objcopy" : "srec_cat";
    if (!HasTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  CliFolder folder_;
};

class CliFormatTest : public CliFormatFixture, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(CliFormatTest, TheReadBackGivesBackItsBytes) {
  const ToolCase& c = GetParam();
  SkipWithoutTool(c);
  const CliRunResult bin = folder_.Run("read --out chip.bin");
  ASSERT_EQ(bin.exitCode, 0) << bin.out << bin.err;
  const std::string bytes = testing::ReadFileBytes(In("chip.bin"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, testing::ReadFileBytes(In(kReadBackFile)));

  // Chosen by the extension, and by --format for a name that says nothing.
  const std::string byExtension = std::string("chip") + c.extension;
  const CliRunResult named = folder_.Run("read --out " + byExtension);
  ASSERT_EQ(named.exitCode, 0) << named.out << named.err;
  EXPECT_NE(named.out.find("Read-back data written to " + byExtension + " (" + c.format + ")"), std::string::npos)
      << named.out;
  EXPECT_EQ(ToBinary(c, In(byExtension)), bytes);
  const CliRunResult given = folder_.Run(std::string("read --out chip.data --format ") + c.format);
  ASSERT_EQ(given.exitCode, 0) << given.out << given.err;
  EXPECT_EQ(testing::ReadFileBytes(In("chip.data")), testing::ReadFileBytes(In(byExtension)));
  EXPECT_EQ(ToBinary(c, In("chip.data")), bytes);
}

TEST_P(CliFormatTest, TheImageDumpGivesBackTheBytesTheChipGot) {
  const ToolCase& c = GetParam();
  SkipWithoutTool(c);
  const std::string dump = std::string("image") + c.extension;
  const CliRunResult run = folder_.Run("info " + std::string(kImage) + " --dump " + dump);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The image's lines as without --dump, then what was written.
  EXPECT_NE(run.out.find("\nDevice           : VX3P1020\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("written to " + dump + " (" + c.format + ")"), std::string::npos) << run.out;
  ASSERT_EQ(folder_.Run("info " + std::string(kImage) + " --dump image.raw --format bin").exitCode, 0);
  const std::string bytes = testing::ReadFileBytes(In("image.raw"));
  EXPECT_EQ(ToBinary(c, In(dump)), bytes);
  // The job programmed the chip: its read-back is the same ROM.
  ASSERT_EQ(folder_.Run("read --out chip.bin").exitCode, 0);
  EXPECT_EQ(bytes, testing::ReadFileBytes(In("chip.bin")));
}

INSTANTIATE_TEST_SUITE_P(Tools, CliFormatTest, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CliFormatChoiceTest = CliFormatFixture;

TEST_F(CliFormatChoiceTest, TheListingStaysTheListing) {
  // Any other extension, or --format listing for a .hex name: the listing as before.
  ASSERT_EQ(folder_.Run("read --out chip.txt").exitCode, 0);
  const CliRunResult run = folder_.Run("read --out chip.hex --format listing --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Read-back listing written to chip.hex"), std::string::npos) << run.out;
  const std::string listing = testing::ReadFileBytes(In("chip.txt"));
  EXPECT_EQ(listing.rfind(kListingStart, 0), 0U) << listing.substr(0, 80);
  EXPECT_EQ(testing::ReadFileBytes(In("chip.hex")), listing);
  ASSERT_EQ(folder_.Run("info " + std::string(kImage) + " --dump image.lst").exitCode, 0);
  EXPECT_EQ(testing::ReadFileBytes(In("image.lst")), listing);
}

TEST_F(CliFormatChoiceTest, RawBytesGoToStandardOutputAsTheyAre) {
  ASSERT_EQ(folder_.Run("read --out chip.bin").exitCode, 0);
  const std::string bytes = testing::ReadFileBytes(In("chip.bin"));
  ASSERT_FALSE(bytes.empty());
  const CliRunResult read = folder_.Run("read --out - --format bin");
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find(bytes), std::string::npos);
  // The image's lines give way to the dump: standard output is the file.
  const CliRunResult dump = folder_.Run("info " + std::string(kImage) + " --dump - --format ihex");
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out.rfind(":10000000", 0), 0U) << dump.out.substr(0, 80);
  EXPECT_TRUE(dump.out.ends_with("\n:00000001FF\n")) << dump.out;
  EXPECT_FALSE(fs::exists(In("-")));
}

TEST_F(CliFormatChoiceTest, AFormatNotKnownIsAUsageError) {
  for (const std::string args : {"read --out chip.hex --format hex", "read --out chip.bin --format BIN",
                                 "info samples/VX3P1020.VX3 --dump image.hex --format intel"}) {
    const CliRunResult run = folder_.Run(args);
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::Usage)) << args;
    EXPECT_NE(run.err.find("--format: takes listing, bin, ihex or srec, not \""), std::string::npos)
        << args << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(In("chip.hex")));
  EXPECT_FALSE(fs::exists(In("image.hex")));
  // --format says how to write --dump: alone it means nothing.
  const CliRunResult alone = folder_.Run("info samples/VX3P1020.VX3 --format ihex");
  EXPECT_EQ(alone.exitCode, ToInt(ExitCode::Usage)) << alone.out;
  EXPECT_NE(alone.err.find("--dump"), std::string::npos) << alone.err;
}

TEST_F(CliFormatChoiceTest, AFileThatCannotBeWrittenIsReportedWithTheReason) {
  const std::string noFolder = std::make_error_code(std::errc::no_such_file_or_directory).message();
  const CliRunResult read = folder_.Run("read --out missing/chip.hex");
  EXPECT_EQ(read.exitCode, ToInt(ExitCode::ReadFailed)) << read.out << read.err;
  EXPECT_NE(read.err.find("missing/chip.hex could not be written: " + noFolder), std::string::npos) << read.err;
  EXPECT_EQ(read.out.find("written to"), std::string::npos) << read.out;
  const CliRunResult dump = folder_.Run("info samples/VX3P1020.VX3 --dump missing/image.s19");
  EXPECT_EQ(dump.exitCode, ToInt(ExitCode::ImageError)) << dump.out << dump.err;
  EXPECT_NE(dump.err.find("missing/image.s19 could not be written: " + noFolder), std::string::npos) << dump.err;
  const std::string noSpace = std::make_error_code(std::errc::no_space_on_device).message();
  const CliRunResult full = folder_.Run("read --out /dev/full --format srec");
  EXPECT_EQ(full.exitCode, ToInt(ExitCode::ReadFailed)) << full.out << full.err;
  EXPECT_NE(full.err.find("/dev/full could not be written: " + noSpace), std::string::npos) << full.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace vx3::cli
