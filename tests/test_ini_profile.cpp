// Tests of the INI profile layer: the reading rules, the integer conversion and the byte-exact,
// atomic writing of one key.
#include "platform/ini_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/profile_cases.h"
#include "support/temp_dir.h"

namespace vx3::platform {
namespace {

namespace fs = std::filesystem;
using vx3::testing::ReadFileBytes;
using vx3::testing::TempDir;
using vx3::testing::kChinese;
using vx3::testing::kEmoji;
using vx3::testing::kEuro;
using vx3::testing::kReplacement;
using vx3::testing::ProfileReadCases;
using vx3::testing::Repeat;
using vx3::testing::RepeatUtf16;
using vx3::testing::Utf16File;
using ReadCase = vx3::testing::ProfileReadCase;

// Collects the names directly inside a folder, with no recursion, and sorts them so that comparing
// against an expected vector does not depend on the order the directory iterator yields them. The
// write tests use it to show that nothing but the profile is left in the folder.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------------
// Reading

class ReadProfileStringTest : public ::testing::TestWithParam<ReadCase> {};

// Each ReadCase supplies the whole file text, the section and key asked for, and the expected
// optional value. A fresh TempDir per case keeps one case's file from leaking into the next.
TEST_P(ReadProfileStringTest, GivesTheProfileValue) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.WriteFile("profile.ini", c.file);
  EXPECT_EQ(ReadProfileString(file, c.section, c.key), c.expected);
}

// The name generator turns each case's name field into the test name, so the names in
// ProfileReadCases must be unique and valid as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Rules, ReadProfileStringTest, ::testing::ValuesIn(ProfileReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Three paths that cannot be read as a file: a missing file, a file under a missing folder, and
// the temporary folder itself. Each must give nullopt rather than a failure of another kind.
TEST(ReadProfileString, MissingFileOrFolderGivesNothing) {
  TempDir dir;
  EXPECT_EQ(ReadProfileString(dir.path() / "absent.ini", "s", "k"), std::nullopt);
  EXPECT_EQ(ReadProfileString(dir.path() / "no folder" / "absent.ini", "s", "k"), std::nullopt);
  EXPECT_EQ(ReadProfileString(dir.path(), "s", "k"), std::nullopt);  // a folder, not a file
}

#ifndef _WIN32
// /dev/zero never reaches end of file, so a reader that loops until end of file would not return.
// All three calls are expected to come back: the string read with nothing, the integer read with
// its fallback 5, and the write with false.
TEST(ReadProfileString, DeviceIsNotReadForever) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  EXPECT_EQ(ReadProfileString("/dev/zero", "s", "k"), std::nullopt);
  EXPECT_EQ(ReadProfileInt("/dev/zero", "s", "k", 5), 5);
  EXPECT_FALSE(WriteProfileString("/dev/zero", "s", "k", "v"));
}
#endif

// The second WriteFile replaces the same file between the two reads. Getting "Fine" the second
// time shows that nothing from the first read is kept and used again.
TEST(ReadProfileString, ReadsTheFileAnewEachTime) {
  TempDir dir;
  const fs::path file = dir.WriteFile("lang.ini", "[STRING TABLE]\nIDS_OK=OK\n");
  EXPECT_EQ(ReadProfileString(file, "STRING TABLE", "IDS_OK"), "OK");
  dir.WriteFile("lang.ini", "[STRING TABLE]\nIDS_OK=Fine\n");
  EXPECT_EQ(ReadProfileString(file, "STRING TABLE", "IDS_OK"), "Fine");
}

TEST(ReadProfileString, BinaryGarbageHasNoSuchKey) {
  // The fixed seed makes all 200 rounds produce the same bytes on every run, so a round reported
  // as failing can be reproduced by its number.
  std::mt19937 random(20240611);
  // The alphabet is weighted toward INI syntax characters, the letters of the probed names, line
  // ends and high bytes. Random files built from it reach the parser's special paths far more
  // often than uniform bytes would.
  const std::string alphabet = "[]=;'\" \t\r\nkKsS\xFF\xFE\xEF\xBB\xBF\xC3\xA9\xED\xA0\x80";
  TempDir dir;
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 4095 bytes, so an empty file is one of the possible inputs.
    std::string bytes(static_cast<std::size_t>(random() % 4096), '\0');
    for (char& b : bytes) {
      // Each byte is taken from the alphabet with even odds; otherwise it is any value from 0 to
      // 255.
      b = (random() % 2) ? alphabet[random() % alphabet.size()] : static_cast<char>(random() & 0xFF);
    }
    const fs::path file = dir.WriteFile("garbage.bin", bytes);
    // Whatever the bytes are, the test expects this section and key to be absent. The streamed
    // round number identifies the failing input.
    EXPECT_EQ(ReadProfileString(file, "Rolling Code", "IDS_NOT_THERE"), std::nullopt) << "round " << round;
    ReadProfileString(file, "s", "k");  // whatever it finds, it must come back
  }
}

// The reader must not stop early on a large file. It has to handle 100000 lines in another section
// and then, in [s], 100000 more before the key it wants.
TEST(ReadProfileString, LargeFileIsReadToTheEnd) {
  // Megabytes of other content, one very long line among it, and the key at the very end.
  std::string bytes = "[other]\n";
  for (int i = 0; i < 100000; ++i) bytes += "key" + std::to_string(i) + "=value\n";
  // 8 << 20 is 8388608 'x' bytes on a single line. A reader limited to a fixed line length still
  // has to find the "[s]" header on the next line.
  bytes += "junk=" + std::string(8 << 20, 'x') + "\n[s]\n";
  // These key names, key0 to key99999, are the same as in [other], so only a reader that switched
  // section at "[s]" stays in the right place. None of them equals "k".
  for (int i = 0; i < 100000; ++i) bytes += "key" + std::to_string(i) + "=value\n";
  // The last line has no line end, so the value must be taken up to the end of the file.
  bytes += "k=found";
  TempDir dir;
  const fs::path file = dir.WriteFile("large.ini", bytes);
  EXPECT_EQ(ReadProfileString(file, "s", "k"), "found");
  // A missing key forces a scan of the whole section. The scan has to end at end of file with
  // nullopt.
  EXPECT_EQ(ReadProfileString(file, "s", "missing"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Integers

struct IntCase {
  // Used as the generated test name, so it must be unique within the suite.
  const char* name;
  std::string value;  // the text after "k=" in the file
  // The integer the read must give; it is kFallback where the text holds no number to convert.
  int expected;
};

// Lets gtest print only the case name for a failing case instead of the raw bytes of the struct.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

// An odd negative value, so a case that expects the fallback cannot pass by accident when the
// conversion gives 0 or some parsed number.
constexpr int kFallback = -777;

class ReadProfileIntTest : public ::testing::TestWithParam<IntCase> {};

// The file uses CR LF and mixed case, and the section and key are asked for in a different case.
// Every case therefore also needs case-insensitive matching and removal of the CR before the
// number is converted.
TEST_P(ReadProfileIntTest, ConvertsLikeWindows) {
  const IntCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.WriteFile("int.ini", "[Rolling Code]\r\nk=" + c.value + "\r\n");
  EXPECT_EQ(ReadProfileInt(file, "rolling code", "K", kFallback), c.expected);
}

// Worked cases: "0010" is decimal 10, not octal. In "0x1G" the digits stop at G, giving 1.
// "4294967297" is 2^32 + 1 and wraps to 1. "2147483648" wraps to INT_MIN. "0x123456789" keeps its
// low 32 bits, 0x23456789. A sign alone or a sign followed by a space gives the fallback.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadProfileIntTest,
    ::testing::Values(IntCase{"Decimal", "123", 123}, IntCase{"Zero", "0", 0}, IntCase{"Negative", "-45", -45},
                      IntCase{"ExplicitPlus", "+7", 7}, IntCase{"LeadingZerosAreDecimal", "0010", 10},
                      IntCase{"HexLower", "0x1f", 31}, IntCase{"HexUpperPrefix", "0X1F", 31},
                      IntCase{"NegativeHex", "-0x10", -16}, IntCase{"HexStopsAtNonHex", "0x1G", 1},
                      IntCase{"PrefixAloneIsZero", "0x", 0}, IntCase{"QuotedLeadingSpaces", "\"   42\"", 42},
                      IntCase{"TrailingJunk", "12abc", 12}, IntCase{"StopsAtDecimalPoint", "1.5", 1},
                      IntCase{"HexLettersNeedPrefix", "1F", 1}, IntCase{"NoDigits", "abc", kFallback},
                      IntCase{"EmptyValue", "", kFallback}, IntCase{"SignOnly", "-", kFallback},
                      IntCase{"SpaceAfterSign", "- 5", kFallback}, IntCase{"Largest", "2147483647", INT_MAX},
                      IntCase{"Smallest", "-2147483648", INT_MIN},
                      IntCase{"WrapsPastIntMax", "2147483648", INT_MIN},
                      IntCase{"WrapsModulo2To32", "4294967297", 1}, IntCase{"AllOnesHex", "0xFFFFFFFF", -1},
                      IntCase{"LongHexKeepsLow32Bits", "0x123456789", 0x23456789}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return info.param.name; });

// Only the right section and key give 5. A wrong key, a wrong section or an absent file each give
// the caller's fallback, never 0.
TEST(ReadProfileInt, MissingKeySectionOrFileGivesFallback) {
  TempDir dir;
  const fs::path file = dir.WriteFile("int.ini", "[s]\nk=5\n");
  EXPECT_EQ(ReadProfileInt(file, "s", "k", kFallback), 5);
  EXPECT_EQ(ReadProfileInt(file, "s", "j", kFallback), kFallback);
  EXPECT_EQ(ReadProfileInt(file, "t", "k", kFallback), kFallback);
  EXPECT_EQ(ReadProfileInt(dir.path() / "absent.ini", "s", "k", kFallback), kFallback);
}

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* name;
  // The exact bytes of the file before the write.
  std::string before;
  std::string section;
  std::string key;
  std::string value;
  // The exact bytes the whole file must hold after the write, including every line the write
  // should not touch.
  std::string after;
};

// As for IntCase, a failing case is printed by its name only.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Has a comment line, a key with spaces around '=', an indented key with trailing spaces, a blank
// line between sections, and a last line "Value=9" with no line end. The cases built on it show
// which of these bytes a write may change.
const std::string kRolling =
    "; rolling settings\r\n"
    "[Rolling Code]\r\n"
    "Word_Length = 4  \r\n"
    "  Value=0012  \r\n"
    "\r\n"
    "[Other]\r\n"
    "Value=9";

std::vector<WriteCase> WriteCases() {
  // Traced examples: asking "rolling code"/"VALUE" matches "  Value=0012  ". Only the text after
  // '=' is replaced, so the indent and spelling stay while the trailing spaces go. A new key goes
  // after the section's last non-blank line and before the blank line. A new line uses the file's
  // first line end, or CR LF when the file is empty. Any text after the old value, such as ";
  // old", is replaced along with it.
  return {
      {"ChangesOnlyTheKeysLine", kRolling, "rolling code", "VALUE", "0013",
       "; rolling settings\r\n"
       "[Rolling Code]\r\n"
       "Word_Length = 4  \r\n"
       "  Value=0013\r\n"
       "\r\n"
       "[Other]\r\n"
       "Value=9"},
      {"ChangesLastLineWithoutLineEnd", kRolling, "Other", "Value", "10",
       "; rolling settings\r\n"
       "[Rolling Code]\r\n"
       "Word_Length = 4  \r\n"
       "  Value=0012  \r\n"
       "\r\n"
       "[Other]\r\n"
       "Value=10"},
      {"AddsKeyAfterLastLineOfSection", kRolling, "Rolling Code", "Step", "1",
       "; rolling settings\r\n"
       "[Rolling Code]\r\n"
       "Word_Length = 4  \r\n"
       "  Value=0012  \r\n"
       "Step=1\r\n"
       "\r\n"
       "[Other]\r\n"
       "Value=9"},
      {"AddsKeyToLastSectionWithoutLineEnd", kRolling, "other", "Step", "1",
       "; rolling settings\r\n"
       "[Rolling Code]\r\n"
       "Word_Length = 4  \r\n"
       "  Value=0012  \r\n"
       "\r\n"
       "[Other]\r\n"
       "Value=9\r\n"
       "Step=1\r\n"},
      {"AddsSectionAfterLastLineWithoutLineEnd", kRolling, "New", "k", "v", kRolling + "\r\n[New]\r\nk=v\r\n"},
      {"AddsSectionAfterFinalLineEnd", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"EmptyFileGetsSectionWithCrLf", "", "Rolling Code", "Value", "0001", "[Rolling Code]\r\nValue=0001\r\n"},
      {"CommentCountsAsContentOfSection", "[a]\nx=1\n; end of a\n\n[b]\n", "a", "y", "2",
       "[a]\nx=1\n; end of a\ny=2\n\n[b]\n"},
      {"EmptySectionGetsKeyAfterHeader", "[a]\n\n\n[b]\nk=1\n", "a", "k", "2", "[a]\nk=2\n\n\n[b]\nk=1\n"},
      {"KeepsKeySpellingAndSpacing", "[s]\n\tWORD_length  =  1  ; old\n", "S", "word_length", "2",
       "[s]\n\tWORD_length  =2\n"},
      {"CommentedKeyIsNotTheKey", "[s]\n;k=1\n", "s", "k", "2", "[s]\n;k=1\nk=2\n"},
      {"FirstDuplicateSectionIsWritten", "[s]\nj=1\n[s]\nk=1\n", "s", "k", "2", "[s]\nj=1\nk=2\n[s]\nk=1\n"},
      {"CrOnlyLineEndsKept", "[a]\rx=1\r", "a", "y", "2", "[a]\rx=1\ry=2\r"},
      {"FirstLineEndOfFileIsUsed", "[a]\nx=1\r\n", "b", "k", "v", "[a]\nx=1\r\n[b]\nk=v\n"},
      {"Utf8BomKept", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "\xE4\xB8\xAD", "\xEF\xBB\xBF[s]\r\nk=\xE4\xB8\xAD\r\n"},
      {"OtherBytesKeptEvenWhenInvalid", "[a]\n\xFF\xC0 junk \t\nx=1\n", "a", "x", "2", "[a]\n\xFF\xC0 junk \t\nx=2\n"},
      {"EmptyValue", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
      {"NamesWrittenTrimmed", "", " s ", " k ", "v", "[s]\r\nk=v\r\n"},
      {"InvalidUtf8ValueRepaired", "[s]\nk=1\n", "s", "k", "a\xFF", "[s]\nk=a\xEF\xBF\xBD\n"},
  };
}

class WriteProfileStringTest : public ::testing::TestWithParam<WriteCase> {};

// Besides matching the expected bytes exactly, the folder must hold only profile.ini afterwards.
// Any temporary file used for the write must be gone by the time it returns.
TEST_P(WriteProfileStringTest, ChangesExactlyTheKey) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.WriteFile("profile.ini", c.before);
  // ASSERT ends the case when the write fails, so no misleading byte comparison follows.
  ASSERT_TRUE(WriteProfileString(file, c.section, c.key, c.value));
  EXPECT_EQ(ReadFileBytes(file), c.after);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"profile.ini"}) << "temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(Edits, WriteProfileStringTest, ::testing::ValuesIn(WriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// The first write creates the file with CR LF line ends. The second appends Step to the existing
// section. The reads then match both names case-insensitively and convert "2" to 2.
TEST(WriteProfileString, CreatesMissingFile) {
  TempDir dir;
  const fs::path file = dir.path() / "Rolling.ini";
  ASSERT_TRUE(WriteProfileString(file, "Rolling Code", "Value", "0001"));
  EXPECT_EQ(ReadFileBytes(file), "[Rolling Code]\r\nValue=0001\r\n");
  ASSERT_TRUE(WriteProfileString(file, "Rolling Code", "Step", "2"));
  EXPECT_EQ(ReadFileBytes(file), "[Rolling Code]\r\nValue=0001\r\nStep=2\r\n");
  EXPECT_EQ(ReadProfileString(file, "rolling code", "value"), "0001");
  EXPECT_EQ(ReadProfileInt(file, "rolling code", "step", 0), 2);
}

// Runs once for each byte order. The UTF-8 value is stored as UTF-16 in the file's own order. The
// spaces before '=' are kept while the one after it is dropped. The second write adds a section
// whose value is above U+FFFF, which UTF-16 stores as a surrogate pair. Reads give back UTF-8.
TEST(WriteProfileString, Utf16FileKeepsItsByteOrder) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little endian" : "big endian");
    TempDir dir;
    const fs::path file = dir.WriteFile("ui.ini", Utf16File(u"; \u8bf4\u660e\r\n[STRING TABLE]\r\nIDS_OK = \u597d\r\n", little));
    ASSERT_TRUE(WriteProfileString(file, "string table", "ids_ok", "\xE7\xA1\xAE\xE5\xAE\x9A"));  // U+786E U+5B9A
    EXPECT_EQ(ReadFileBytes(file), Utf16File(u"; \u8bf4\u660e\r\n[STRING TABLE]\r\nIDS_OK =\u786e\u5b9a\r\n", little));
    ASSERT_TRUE(WriteProfileString(file, "More", "Face", kEmoji));
    EXPECT_EQ(ReadFileBytes(file), Utf16File(u"; \u8bf4\u660e\r\n[STRING TABLE]\r\nIDS_OK =\u786e\u5b9a\r\n"
                                             u"[More]\r\nFace=\U0001F600\r\n",
                                             little));
    EXPECT_EQ(ReadProfileString(file, "STRING TABLE", "IDS_OK"), "\xE7\xA1\xAE\xE5\xAE\x9A");
    EXPECT_EQ(ReadProfileString(file, "more", "face"), kEmoji);
  }
}

// 300 characters are written, but the test expects the read to give only the first 259. The quoted
// value reads back without its quotes, with the inner spaces kept. "-0x20" reads back as -32.
TEST(WriteProfileString, ReadsBackWhatItWrote) {
  TempDir dir;
  const fs::path file = dir.path() / "round.ini";
  ASSERT_TRUE(WriteProfileString(file, "s", "long", std::string(300, 'z')));
  EXPECT_EQ(ReadProfileString(file, "s", "long"), std::string(259, 'z'));
  ASSERT_TRUE(WriteProfileString(file, "s", "quoted", "\" padded \""));
  EXPECT_EQ(ReadProfileString(file, "s", "quoted"), " padded ");
  ASSERT_TRUE(WriteProfileString(file, "s", "number", "-0x20"));
  EXPECT_EQ(ReadProfileInt(file, "s", "number", 0), -32);
}

// A section, key or value that a write must refuse.
struct RefusedCase {
  const char* name;
  std::string section;
  std::string key;
  std::string value;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class WriteProfileStringRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Each bad input is tried twice. First against an existing file, which must keep its bytes and
// gain no sibling file; then against a new name, which must not be created.
TEST_P(WriteProfileStringRefusedTest, LeavesFileAsItWas) {
  const RefusedCase& c = GetParam();
  const std::string before = "[s]\r\nk=1\r\n";
  TempDir dir;
  const fs::path file = dir.WriteFile("profile.ini", before);
  EXPECT_FALSE(WriteProfileString(file, c.section, c.key, c.value));
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"profile.ini"});
  EXPECT_FALSE(WriteProfileString(dir.path() / "new.ini", c.section, c.key, c.value));
  EXPECT_FALSE(fs::exists(dir.path() / "new.ini"));
}

// The refused forms: values holding CR or LF, which cannot stay on one line. Keys that are empty
// or blank, or hold '=', or start with ';' or '['. Sections that are empty, or hold ']' or a line
// feed.
INSTANTIATE_TEST_SUITE_P(
    BadInput, WriteProfileStringRefusedTest,
    ::testing::Values(RefusedCase{"ValueWithLineFeed", "s", "k", "a\nb"},
                      RefusedCase{"ValueWithCarriageReturn", "s", "k", "a\rb"},
                      RefusedCase{"ValueEndingInCrLf", "s", "k", "2\r\n"}, RefusedCase{"EmptyKey", "s", "", "2"},
                      RefusedCase{"BlankKey", "s", "  ", "2"}, RefusedCase{"KeyWithEquals", "s", "k=x", "2"},
                      RefusedCase{"KeyLikeAComment", "s", ";k", "2"}, RefusedCase{"KeyLikeASection", "s", "[k", "2"},
                      RefusedCase{"KeyWithLineFeed", "s", "k\nx", "2"}, RefusedCase{"EmptySection", "", "k", "2"},
                      RefusedCase{"SectionWithBracket", "s]x", "k", "2"},
                      RefusedCase{"SectionWithLineFeed", "s\n[t", "k", "2"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Adding one byte to a UTF-16 file gives it an odd length, so it does not divide into whole 16-bit
// units. The write is refused and the bytes stay as they were.
TEST(WriteProfileString, OddLengthUtf16FileIsNotRewritten) {
  TempDir dir;
  const std::string before = Utf16File(u"[s]\r\nk=1\r\n", true) + "x";
  const fs::path file = dir.WriteFile("broken.ini", before);
  EXPECT_FALSE(WriteProfileString(file, "s", "k", "2"));
  EXPECT_EQ(ReadFileBytes(file), before);
}

// A path under a plain file and a path under a missing folder both fail. The missing folder is not
// created, and the plain file keeps its content.
TEST(WriteProfileString, FolderThatIsNotAFolderFails) {
  TempDir dir;
  const fs::path notFolder = dir.WriteFile("plain", "just a file");
  EXPECT_FALSE(WriteProfileString(notFolder / "profile.ini", "s", "k", "v"));
  EXPECT_FALSE(WriteProfileString(dir.path() / "missing folder" / "profile.ini", "s", "k", "v"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing folder"));
  EXPECT_EQ(ReadFileBytes(notFolder), "just a file");
}

// A folder standing at the profile's name makes the write fail, and the folder is left in place.
TEST(WriteProfileString, FolderInPlaceOfFileFails) {
  TempDir dir;
  fs::create_directory(dir.path() / "profile.ini");
  EXPECT_FALSE(WriteProfileString(dir.path() / "profile.ini", "s", "k", "v"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "profile.ini"));
}

#ifndef _WIN32
// Whether permissions bind this process (they do not for the superuser).
bool PermissionsApply(const fs::path& readOnlyFolder) {
  // Tries to create a new probe file in the read-only folder. Failure means permissions bind this
  // process. If creation succeeds, the probe is removed so the folder listing stays unchanged, and
  // the answer is false.
  const fs::path probe = readOnlyFolder / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return true;
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

TEST(WriteProfileString, UnwritableFolderFailsAndKeepsFile) {
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  const std::string before = "[s]\nk=1\n";
  const fs::path file = dir.WriteFile("locked/profile.ini", before);
  // With only read and execute, the folder can be listed and its file opened, but no entry can be
  // created, renamed or removed in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const bool applies = PermissionsApply(folder);
  // The && keeps both writes from being tried when permissions do not bind. The results are kept
  // and checked only after the mode is restored.
  const bool changed = applies && WriteProfileString(file, "s", "k", "2");
  const bool created = applies && WriteProfileString(folder / "new.ini", "s", "k", "2");
  // Full access is restored before any skip or expectation, so TempDir can still delete the folder
  // whatever the outcome of the test.
  fs::permissions(folder, fs::perms::owner_all);
  if (!applies) GTEST_SKIP() << "file permissions do not bind this user";
  EXPECT_FALSE(changed);
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"profile.ini"});
}

// The folder stays writable, so the refusal comes from the file's own read-only mode. The access
// check skips the test for a user that can write anyway.
TEST(WriteProfileString, ReadOnlyFileIsRefused) {
  TempDir dir;
  const std::string before = "[s]\nk=1\n";
  const fs::path file = dir.WriteFile("profile.ini", before);
  fs::permissions(file, fs::perms::owner_read);
  if (::access(file.c_str(), W_OK) == 0) GTEST_SKIP() << "file permissions do not bind this user";
  EXPECT_FALSE(WriteProfileString(file, "s", "k", "2"));
  EXPECT_EQ(ReadFileBytes(file), before);
}

// The mode is owner read-write plus group read. After the write it must be exactly the same,
// however the new content was put in place.
TEST(WriteProfileString, KeepsPermissions) {
  TempDir dir;
  const fs::path file = dir.WriteFile("profile.ini", "[s]\nk=1\n");
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, perms);
  ASSERT_TRUE(WriteProfileString(file, "s", "k", "2"));
  EXPECT_EQ(fs::status(file).permissions(), perms);
}

// The write goes through the link: the link is still a link afterwards, and the file it points at
// holds the new value.
TEST(WriteProfileString, WritesThroughSymbolicLink) {
  TempDir dir;
  const fs::path real = dir.WriteFile("real.ini", "[s]\nk=1\n");
  const fs::path link = dir.path() / "link.ini";
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteProfileString(link, "s", "k", "2"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(real), "[s]\nk=2\n");
}
#endif

// Whatever a file holds, a write either refuses or leaves a file from which the value reads back.
TEST(WriteProfileString, GarbageFilesReadBackTheWrittenValue) {
  // A fixed seed makes all 300 rounds the same on every run.
  std::mt19937 random(7);
  const std::string alphabet = "[]=;'\" \t\r\nkKsS\xFF\xFE\xEF\xBB\xBF\xC3\xA9";
  TempDir dir;
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 511 bytes. Three bytes in four on average come from the alphabet, the
    // rest are any value.
    std::string bytes(static_cast<std::size_t>(random() % 512), '\0');
    for (char& b : bytes) {
      b = (random() % 4) ? alphabet[random() % alphabet.size()] : static_cast<char>(random() & 0xFF);
    }
    const fs::path file = dir.WriteFile("garbage.ini", bytes);
    // Only two outcomes pass. Either the write succeeds and the value reads back as written, or it
    // is refused and the file keeps every original byte.
    if (WriteProfileString(file, "s", "k", "written")) {
      EXPECT_EQ(ReadProfileString(file, "s", "k"), "written") << "round " << round;
    } else {
      EXPECT_EQ(ReadFileBytes(file), bytes) << "round " << round;
    }
  }
}

// Whether a whole file could be put in place: asked before a read gathers the chip's bytes, so
// that nothing is sent to the Writer for a file that could not be written.
struct MayReplaceCase {
  const char* name;
  const char* made;  // "" nothing, "file" a file, "folder" a folder, at the name asked for
  // The name asked about, relative to the temporary folder.
  const char* asked;
  // What MayReplaceFile must answer.
  bool may;
};

class MayReplaceFileTest : public ::testing::TestWithParam<MayReplaceCase> {};

TEST_P(MayReplaceFileTest, TellsWhetherTheFileCouldBeReplaced) {
  const MayReplaceCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.path() / c.asked;
  if (std::string_view(c.made) == "file") dir.WriteFile(c.asked, "earlier");
  if (std::string_view(c.made) == "folder") fs::create_directories(file);
  // Only a folder at the name or a missing parent folder is expected to give false. A new name or
  // an earlier file gives true.
  EXPECT_EQ(MayReplaceFile(file), c.may);
  // Asking leaves nothing behind.
  EXPECT_EQ(fs::exists(file), std::string_view(c.made) != "");
  if (std::string_view(c.made) == "file") {
    EXPECT_EQ(vx3::testing::ReadFileBytes(file), "earlier");
  }
}

// The lambda copies the case name into a std::string, which gtest uses as the test name.
INSTANTIATE_TEST_SUITE_P(Cases, MayReplaceFileTest,
                         ::testing::Values(MayReplaceCase{"NewFileInAFolder", "", "code.BBB", true},
                                           MayReplaceCase{"EarlierFile", "file", "code.BBB", true},
                                           MayReplaceCase{"FolderMissing", "", "missing/code.BBB", false},
                                           MayReplaceCase{"NameIsAFolder", "folder", "code.BBB", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// What a name given for the program's output is, it stays: a link stays a link and its target
// gets the bytes, a pipe's reader gets them, a device is written to and reports its failure.
TEST(ReplaceFileAtomicallyTest, ALinkIsFollowedAndADeviceOrPipeIsWrittenThroughNeverSwapped) {
  TempDir dir;
  // A link to a file in another folder: the target is replaced there; the link stays.
  dir.WriteFile("elsewhere/target.txt", "earlier");
  const fs::path link = dir.path() / "link.txt";
  fs::create_symlink(dir.path() / "elsewhere" / "target.txt", link);
  std::string why;
  // On failure, why holds the reason, which the streamed message shows.
  EXPECT_TRUE(ReplaceFileAtomically(link, "listing", &why)) << why;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(dir.path() / "elsewhere" / "target.txt"), "listing");
  // Exactly one entry remains in the target's folder, so no temporary file is left beside the
  // replaced target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "elsewhere"), fs::directory_iterator()), 1);

  // A link to a name not there yet: the file is made at the link's target.
  const fs::path dangling = dir.path() / "dangling.txt";
  // The link points at a file that does not exist yet, so the write has to create the file at the
  // target, not replace the link.
  fs::create_symlink(dir.path() / "elsewhere" / "new.txt", dangling);
  EXPECT_TRUE(ReplaceFileAtomically(dangling, "new", &why)) << why;
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(ReadFileBytes(dir.path() / "elsewhere" / "new.txt"), "new");

  // A device that takes nothing: the failure with the system's reason, the device as it was.
  EXPECT_FALSE(ReplaceFileAtomically("/dev/full", "listing", &why));
  // /dev/full refuses all data with a no-space error. why must equal that error's system message,
  // and the device must stay a character device.
  EXPECT_EQ(why, std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // A device that takes everything.
  EXPECT_TRUE(ReplaceFileAtomically("/dev/null", "listing", &why)) << why;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A pipe: its reader gets the bytes.
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  // The reader thread starts before the write because opening a FIFO for writing blocks until a
  // reader opens it. The join waits for the reader to reach end of file.
  std::thread reader([&fifo, &read] { read = ReadFileBytes(fifo); });
  EXPECT_TRUE(ReplaceFileAtomically(fifo, "through the pipe", &why)) << why;
  reader.join();
  EXPECT_EQ(read, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A folder is refused and left alone.
  fs::create_directories(dir.path() / "folder");
  // Writing to a folder fails with a non-empty reason, and the folder stays a folder.
  EXPECT_FALSE(ReplaceFileAtomically(dir.path() / "folder", "listing", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

// A settings file that is a device (or a link to one) is no settings file: the write is refused
// and the device is never swapped for a file.
TEST(WriteProfileString, ADeviceIsRefusedAndStaysADevice) {
  TempDir dir;
  const fs::path link = dir.path() / "settings.ini";
  // A settings name that is a link to /dev/null. Both the link and the device itself are refused.
  fs::create_symlink("/dev/null", link);
  EXPECT_FALSE(WriteProfileString(link, "Rolling", "Count", "1"));
  EXPECT_FALSE(WriteProfileString("/dev/null", "Rolling", "Count", "1"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Only the link is left in the temporary folder, so the refused writes left no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
#endif

}  // namespace
}  // namespace vx3::platform
