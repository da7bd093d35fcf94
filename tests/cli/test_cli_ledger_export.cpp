// ledger export through the built executable: the record names an image loaded by a relative
// path by its absolute one, and a station or an image whose name a spreadsheet would run as a
// formula reaches the CSV as text.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "support/record_query.h"
#include "support/temp_dir.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliFolder;
using testing::CliRunResult;

// The rows of an export, each as its fields (RFC 4180: a quoted field may hold commas, doubled
// quotes and line breaks; each row ends with CR LF).
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t at = 0; at < csv.size(); ++at) {
    const char c = csv[at];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (at + 1 < csv.size() && csv[at + 1] == '"') {
        field += '"';
        ++at;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && at + 1 < csv.size() && csv[at + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++at;
    } else {
      field += c;
    }
  }
  rows.pop_back();  // after the last CR LF
  return rows;
}

constexpr std::size_t kStationField = 3;
constexpr std::size_t kImageField = 6;
constexpr std::size_t kFieldCount = 12;

class CliLedgerExportTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.SimSettings(); }
  fs::path Record() const { return folder_.programDir() / "Writer_Log" / "production.db"; }
  // The program folder as the program sees it when started in it (links resolved).
  fs::path Here() const { return fs::canonical(folder_.programDir()); }
  // The whole record through `ledger export`, as rows of fields (the heading first).
  std::vector<std::vector<std::string>> ExportedRows() const {
    const CliRunResult exported = folder_.Run("ledger export --all --csv record.csv");
    EXPECT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    return CsvRows(testing::ReadFileBytes(folder_.programDir() / "record.csv"));
  }

  CliFolder folder_;
};

TEST_F(CliLedgerExportTest, AnImageLoadedByARelativePathIsOnRecordByItsAbsolutePath) {
  const CliRunResult loaded = folder_.Run("load samples/../samples/VX3P1020.VX3");
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
  const CliRunResult chip = folder_.Run("auto-program --no-wait");
  ASSERT_EQ(chip.exitCode, 0) << chip.out << chip.err;

  const std::string image = (Here() / "samples" / "VX3P1020.VX3").string();
  EXPECT_EQ(testing::RecordRows(Record(), "SELECT image_path FROM jobs"), std::vector<std::string>{image});

  const std::vector<std::vector<std::string>> rows = ExportedRows();
  ASSERT_GE(rows.size(), 2U);
  for (std::size_t row = 1; row < rows.size(); ++row) {
    const std::vector<std::string>& fields = rows[row];
    ASSERT_EQ(fields.size(), kFieldCount) << row;
    EXPECT_EQ(fields[kImageField], image);
  }
}

TEST_F(CliLedgerExportTest, AFormulaForANameReachesTheExportAsText) {
  fs::copy_file(folder_.Sample("VX3P1020.VX3"), folder_.programDir() / "=1+2.VX3");
  fs::create_directories(folder_.programDir() / "Writer_Log");
  std::ofstream(folder_.programDir() / "Writer_Log" / "production.ini") << "[Production]\nStation=@SUM(1+2)\n";
  const CliRunResult loaded = folder_.Run("load '=1+2.VX3'");
  ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
  const CliRunResult chip = folder_.Run("auto-program --no-wait");
  ASSERT_EQ(chip.exitCode, 0) << chip.out << chip.err;

  const std::string image = (Here() / "=1+2.VX3").string();
  EXPECT_EQ(testing::RecordRows(Record(), "SELECT station, image_path FROM jobs"),
            std::vector<std::string>{"@SUM(1+2)|" + image});

  const std::vector<std::vector<std::string>> rows = ExportedRows();
  ASSERT_GE(rows.size(), 2U);
  for (std::size_t row = 1; row < rows.size(); ++row) {
    const std::vector<std::string>& fields = rows[row];
    ASSERT_EQ(fields.size(), kFieldCount) << row;
    EXPECT_EQ(fields[kStationField], "'@SUM(1+2)");
    EXPECT_EQ(fields[kImageField], image);
    for (const std::string& field : fields) {
      if (!field.empty()) {
        EXPECT_EQ(std::string_view("=+-@\t\r").find(field.front()), std::string::npos) << field;
      }
    }
  }
}

}  // namespace
}  // namespace vx3::cli
