// vx3wt-cli devices through the built executable: the devices Choose Device offers, as text and
// as JSON events, without the Writer; a device it does not offer named with the closest ones;
// the command line's own words for an image argument it cannot load, in English and Chinese.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "cli/exit_codes.h"
#include "support/image_builder.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

// Builds the exact summary line the devices tests expect, with the numeric exit code and its name,
// keys in the order command, exit_code, result. It has no time field, like the lines of Lines() it
// is compared against byte for byte.
std::string Summary(std::string_view command, ExitCode code) {
  return "{\"event\":\"summary\",\"command\":\"" + std::string(command) + "\",\"exit_code\":" +
         std::to_string(ToInt(code)) + ",\"result\":\"" + std::string(ExitCodeName(code)) + "\"}";
}

// The driver files of the program folder, by their type names.
std::set<std::string> DriverTypes(const fs::path& programDir) {
  // A set, so the comparison ignores listing order and a type counts once. std::filesystem throws
  // when USE_DRV is missing, so this is not called after that folder is removed.
  std::set<std::string> types;
  for (const fs::directory_entry& entry : fs::directory_iterator(programDir / "USE_DRV")) {
    // Only files ending in ".DRV", case and all, count. The stem is the type name: "VX3P1020.DRV"
    // gives "VX3P1020".
    if (entry.path().extension() == ".DRV") types.insert(entry.path().stem().string());
  }
  return types;
}

// Whether `line` holds a Chinese character (U+4000 to U+9FFF, or full-width punctuation).
bool HasChinese(const std::string& line) {
  // The bound i + 2 < size leaves room for a whole three-byte UTF-8 sequence. Continuation bytes
  // run 0x80 to 0xBF, so testing every byte only matches at character starts.
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    const auto lead = static_cast<unsigned char>(line[i]);
    // Lead bytes E4 to E9 begin U+4000 to U+9FFF. For example, 系 (U+7CFB) is E7 B3 BB.
    if (lead >= 0xE4 && lead <= 0xE9) return true;
    // EF BC begins U+FF00 to U+FF3F, the full-width forms, such as ， (EF BC 8C) and ： (EF BC 9A).
    if (lead == 0xEF && static_cast<unsigned char>(line[i + 1]) == 0xBC) return true;
  }
  return false;
}

// Splits on '\n' and keeps empty lines inside the text. A trailing piece is kept only if it is
// non-empty: "a\nb\n" and "a\nb" both give {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and "" gives
// none.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Each device event's inc flag must match whether USE_INC2/<type>.INC exists. The set of types
// must equal the set of .DRV stems.
TEST(CliDevicesTest, JsonGivesEveryDriverWithItsSeriesAndWhetherItsIncFileIsThere) {
  CliFolder folder;
  const CliRunResult run = folder.Run("devices --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> events = run.Events("device");
  std::set<std::string> types;
  for (const std::string& line : events) {
    const nlohmann::json event = nlohmann::json::parse(line);
    types.insert(event.at("type").get<std::string>());
    const bool inc = fs::exists(folder.programDir() / "USE_INC2" / (event.at("type").get<std::string>() + ".INC"));
    EXPECT_EQ(event.at("inc").get<bool>(), inc) << line;
  }
  // Distinct types equal to the number of events means no type is listed twice.
  EXPECT_EQ(types.size(), events.size()) << run.out;
  EXPECT_EQ(types, DriverTypes(folder.programDir()));
  // These lines are checked as exact strings, so the key order series, type, inc and the spelling
  // of the series are part of the contract.
  for (const char* expected : {
           R"j({"event":"device","series":"VX3P1020 Series","type":"VX3P1020","inc":true})j",
           R"j({"event":"device","series":"VX3N2210 Series","type":"VX3N2210","inc":true})j",
           R"j({"event":"device","series":"VXHERON Series","type":"VXHERON","inc":true})j",
           R"j({"event":"device","series":"VXWREN (BIN) Series","type":"VXWREN (BIN)","inc":false})j",
           R"j({"event":"device","series":"VXLARK (BIN) Series","type":"VXLARK (BIN)","inc":false})j",
       }) {
    EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << expected << "\n" << run.out;
  }
  // The hello, the devices, the summary.
  EXPECT_EQ(run.Lines().size(), events.size() + 2);
  EXPECT_EQ(run.Lines().back(), Summary("devices", ExitCode::Success));
}

TEST(CliDevicesTest, TextIsAHeadingAndOneAlignedLineADevice) {
  CliFolder folder;
  const CliRunResult run = folder.Run("devices");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), DriverTypes(folder.programDir()).size() + 1) << run.out;
  // These are byte offsets in the heading. In English they are also the display columns the rows
  // below line up on.
  const std::size_t typeColumn = lines[0].find("Device");
  const std::size_t incColumn = lines[0].find("INC file");
  ASSERT_TRUE(lines[0].starts_with("Series ")) << lines[0];
  ASSERT_NE(incColumn, std::string::npos) << lines[0];
  bool sawLark = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The blank before and the non-blank at the device column show each row starts its device at
    // the heading's column. typeColumn is above 0 because the heading starts with "Series ".
    EXPECT_EQ(line[typeColumn - 1], ' ') << line;
    EXPECT_NE(line[typeColumn], ' ') << line;
    // The INC field is last, so everything from its column to the end must be exactly "present" or
    // "missing".
    const std::string inc = line.substr(incColumn);
    EXPECT_TRUE(inc == "present" || inc == "missing") << line;
    // A series that takes raw images only has no INC file.
    if (line.starts_with("VXLARK (BIN) Series ")) {
      sawLark = true;
      // Thirteen characters take in the trailing blank. A name with a blank and brackets is kept
      // whole and padded like the others.
      EXPECT_EQ(line.substr(typeColumn, 13), "VXLARK (BIN) ");
      EXPECT_EQ(inc, "missing");
    }
  }
  EXPECT_TRUE(sawLark) << run.out;
}

TEST(CliDevicesTest, ChineseTableLinesUpByTheColumnsTheCharactersTake) {
  CliFolder folder;
  const CliRunResult run = folder.Run("devices --lang zh");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> lines = run.Lines();
  ASSERT_GT(lines.size(), 2U);
  ASSERT_TRUE(lines[0].starts_with("系列 ")) << lines[0];
  for (const std::string& line : lines) EXPECT_TRUE(HasChinese(line)) << line;
  // The heading's two characters take four columns but six bytes: the device column starts two
  // bytes later in the heading than in the lines of plain letters below it.
  const std::size_t typeHeading = lines[0].find("型号");
  // The two blanks after "Series" pick the device row rather than any other mention. LinesOf then
  // cuts that row at its end.
  const std::size_t vx3p1020 = run.out.find("VX3P1020 Series  ");
  ASSERT_NE(vx3p1020, std::string::npos) << run.out;
  const std::string line = LinesOf(run.out.substr(vx3p1020))[0];
  // Searching from offset 1 skips the "VX3P1020" that opens the series name and finds the device
  // field. Each two-byte-wide heading character is three bytes, so 型号 sits 2 bytes further: if the
  // row's device starts at byte 20, the heading's is at 22.
  EXPECT_EQ(line.find("VX3P1020", 1) + 2, typeHeading) << lines[0] << "\n" << line;
  // 有 is the Chinese INC value for a file that is present.
  EXPECT_TRUE(line.ends_with(" 有")) << line;
}

TEST(CliDevicesTest, TheChipHistorysNamesAreListedOnceAndOnesNoSeriesOffersUnderHistoryChip) {
  CliFolder folder;
  // The history holds one offered type and one that no driver offers, with CRLF line ends as the
  // file is written.
  testing::WriteFileBytes(folder.programDir() / "Writer_Log" / "History Chip.log", "VX3P1020\r\nVXGONE\r\n");
  const CliRunResult run = folder.Run("devices --json");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> events = run.Events("device");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find("\"VX3P1020\"") != std::string::npos; }),
            1);
  // The type no series offers comes last, under the series "History Chip", with no INC file.
  EXPECT_EQ(events.back(), R"j({"event":"device","series":"History Chip","type":"VXGONE","inc":false})j");
}

TEST(CliDevicesTest, AProgramFolderWithoutDriverFilesOffersNoDeviceAndSaysWhere) {
  CliFolder folder;
  // Without USE_DRV the run fails with ImageError and names the folder it looked in, on standard
  // error for text.
  fs::remove_all(folder.programDir() / "USE_DRV");
  const CliRunResult text = folder.Run("devices");
  EXPECT_EQ(text.exitCode, ToInt(ExitCode::ImageError));
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "Choose Device offers no device: " + (folder.programDir() / "USE_DRV").string() +
                          " holds no driver files.\n");
  const CliRunResult json = folder.Run("devices --json");
  EXPECT_EQ(json.exitCode, ToInt(ExitCode::ImageError));
  ASSERT_EQ(json.Events("error").size(), 1U) << json.out;
  EXPECT_EQ(json.Lines().back(), Summary("devices", ExitCode::ImageError));
}

TEST(CliDevicesTest, ListsTheDevicesWhileAnotherProgramHoldsTheWriter) {
  CliFolder folder;
  ASSERT_EQ(folder.Run("load samples/VX3P1020.VX3").exitCode, 0);
  // The Writer's lock files, held as another program would hold them.
  std::vector<int> held;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.programDir() / "Writer_Log")) {
    if (entry.path().extension() != ".lock") continue;
    // O_CLOEXEC keeps these descriptors from being inherited by programs this process starts, so
    // only this process holds the locks.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail rather than wait if something already holds a lock.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  // With no lock file held, the WriterInUse check below would prove nothing.
  ASSERT_FALSE(held.empty());
  // A chip command is refused while the locks are held, yet devices, which needs no Writer, still
  // lists.
  EXPECT_EQ(folder.Run("blank-check --json").exitCode, ToInt(ExitCode::WriterInUse));
  const CliRunResult run = folder.Run("devices --json");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(run.Events("device").empty());
  for (const int fd : held) ::close(fd);
}

// ---- A device that Choose Device does not offer ----

struct NotOfferedCase {
  const char* name;
  std::string args;
  std::string line;  // the line said, on standard output
};

// gtest shows this in place of the raw struct bytes when a case fails.
void PrintTo(const NotOfferedCase& c, std::ostream* os) { *os << c.args; }

class CliDeviceNotOfferedTest : public ::testing::TestWithParam<NotOfferedCase> {};

// The refusal is a plain status line on standard output, not an error on standard error. With
// --json it is exactly one status event carrying the same text.
TEST_P(CliDeviceNotOfferedTest, NamesTheClosestOnesAndKeepsTheImageErrorCode) {
  const NotOfferedCase& c = GetParam();
  CliFolder folder;
  const CliRunResult run = folder.Run(c.args);
  EXPECT_EQ(run.exitCode, ToInt(ExitCode::ImageError)) << run.out << run.err;
  EXPECT_EQ(run.out, c.line + "\n");
  EXPECT_EQ(run.err, "");
  const CliRunResult json = folder.Run(c.args + " --json");
  EXPECT_EQ(json.exitCode, ToInt(ExitCode::ImageError));
  const std::vector<std::string> status = json.Events("status");
  ASSERT_EQ(status.size(), 1U) << json.out;
  EXPECT_EQ(nlohmann::json::parse(status[0]).at("text").get<std::string>(), c.line);
}

// The closest names come in ranked order and are spelled as Choose Device spells them. Without
// close ones, the Closest part is left out.
const NotOfferedCase kNotOfferedCases[] = {
    {"OneDigitOff", "info samples/VX3M1A.BIN --device VX3P1022",
     "Device VX3P1022 is not offered in Choose Device. Closest: VX3P1020, VX3P1040, VX3E1620. "
     "`vx3wt-cli devices` lists them."},
    // Letters compared without regard to case; the names as Choose Device spells them.
    {"LowerCaseAndOneTooMany", "load samples/VX3M1A.BIN --device vx3p1040x",
     "Device vx3p1040x is not offered in Choose Device. Closest: VX3P1040, VX3P1020, VX3F2040. "
     "`vx3wt-cli devices` lists them."},
    {"NothingClose", "info samples/VX3M1A.BIN --device NOTHING",
     "Device NOTHING is not offered in Choose Device. `vx3wt-cli devices` lists the devices."},
    {"Chinese", "info samples/VX3M1A.BIN --device VX3P1022 --lang zh",
     "选择芯片中没有型号 VX3P1022。最接近的型号：VX3P1020, VX3P1040, VX3E1620。`vx3wt-cli devices` 列出全部型号。"},
};

// Test names come from each case's name field, which gtest requires to be letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliDeviceNotOfferedTest, ::testing::ValuesIn(kNotOfferedCases),
                         [](const ::testing::TestParamInfo<NotOfferedCase>& info) { return info.param.name; });

// ---- An image argument the command line cannot load ----

struct ImageCase {
  const char* name;
  std::string args;
  std::string error;  // the line on standard error
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.args; }

class CliImageArgumentTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(CliImageArgumentTest, SaysWhatToTypeInItsOwnWords) {
  const ImageCase& c = GetParam();
  CliFolder folder;
  const CliRunResult run = folder.Run(c.args);
  // Text runs put the one line on standard error and nothing on standard output.
  EXPECT_EQ(run.exitCode, ToInt(ExitCode::ImageError)) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.error + "\n");
  const CliRunResult json = folder.Run(c.args + " --json");
  EXPECT_EQ(json.exitCode, ToInt(ExitCode::ImageError));
  // Three lines: the hello, the error, and a third line that is not checked here.
  ASSERT_EQ(json.Lines().size(), 3U) << json.out;
  EXPECT_TRUE(json.Lines()[0].starts_with("{\"event\":\"hello\",")) << json.out;
  // ordered_json keeps event before text, the order the program writes them in.
  EXPECT_EQ(json.Lines()[1], nlohmann::ordered_json({{"event", "error"}, {"text", c.error}}).dump());
  // The window's words never: its message, its menu.
  for (const std::string& output : {run.out, run.err, json.out}) {
    EXPECT_EQ(output.find("not exist"), std::string::npos) << output;
    EXPECT_EQ(output.find("Device / Load"), std::string::npos) << output;
  }
  // In Chinese, every line is Chinese.
  if (c.args.find("--lang zh") != std::string::npos) {
    // Lines of standard output and standard error together, each of which must hold a Chinese
    // character.
    for (const std::string& line : LinesOf(run.out + run.err)) EXPECT_TRUE(HasChinese(line)) << line;
  }
}

const ImageCase kImageCases[] = {
    {"FolderForInfo", "info samples", "samples is a folder, not an image file."},
    {"FolderForLoad", "load samples/ --device VX3P1020", "samples/ is a folder, not an image file."},
    {"NoSuchFile", "info samples/NOTHERE.VX3", "samples/NOTHERE.VX3: there is no such image file, or it cannot be read."},
    {"RawImageWithoutDevice", "load samples/VX3M1A.BIN",
     "A .BIN image needs its device: give it with --device; `vx3wt-cli devices` lists them."},
    {"RawImageWithoutDeviceForInfo", "info samples/VX3M1A.BIN",
     "A .BIN image needs its device: give it with --device; `vx3wt-cli devices` lists them."},
    {"FolderInChinese", "info samples --lang zh", "samples 是文件夹，不是映像文件。"},
    {"NoSuchFileInChinese", "load samples/NOTHERE.VX3 --lang zh", "samples/NOTHERE.VX3：没有这个映像文件，或无法读取。"},
    {"RawImageWithoutDeviceInChinese", "load samples/VX3M1A.BIN --lang zh",
     ".BIN 映像需要指定型号：请用 --device 给出；`vx3wt-cli devices` 列出全部型号。"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliImageArgumentTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// An image whose device is named in Choose Device only (the wrapped layout): the window sends the
// operator to its menu, the command line to --device.
TEST(CliImageArgumentTest, AnImageLoadedWithItsDeviceSaysToGiveIt) {
  CliFolder folder;
  // Without --device the image is refused, and the message names the device to give.
  const CliRunResult run = folder.Run("info samples/VX3F2040.VX3");
  EXPECT_EQ(run.exitCode, ToInt(ExitCode::ImageError)) << run.out << run.err;
  EXPECT_EQ(run.err,
            "samples/VX3F2040.VX3 is an image for VX3F2040 that is loaded with its device: give --device VX3F2040.\n");
  EXPECT_EQ(run.out.find("Device / Load"), std::string::npos) << run.out;
  const CliRunResult chinese = folder.Run("load samples/VX3F2040.VX3 --json --lang zh");
  EXPECT_EQ(chinese.exitCode, ToInt(ExitCode::ImageError)) << chinese.out;
  ASSERT_EQ(chinese.Events("error").size(), 1U) << chinese.out;
  EXPECT_EQ(chinese.Events("error")[0],
            R"j({"event":"error","text":"samples/VX3F2040.VX3 是 VX3F2040 的映像，须连同型号载入：请加上 --device VX3F2040。"})j");
  // The refusal is one error event, with no message event beside it.
  EXPECT_TRUE(chinese.Events("message").empty()) << chinese.out;
  // --json before the image argument shows options may come before it. With --device the image
  // loads and yields one image event.
  const CliRunResult given = folder.Run("info --json samples/VX3F2040.VX3 --device VX3F2040");
  EXPECT_EQ(given.exitCode, 0) << given.out << given.err;
  EXPECT_EQ(given.Events("image").size(), 1U) << given.out;
}

TEST(CliImageArgumentTest, ARawImageWithItsDeviceLoads) {
  CliFolder folder;
  // The lower-case device name is accepted, and the image event reports it as VX3M1A.
  const CliRunResult run = folder.Run("info --json samples/VX3M1A.BIN --device vx3m1a");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(run.Events("image").size(), 1U) << run.out;
  EXPECT_NE(run.Events("image")[0].find("\"device\":\"VX3M1A\""), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vx3::cli
