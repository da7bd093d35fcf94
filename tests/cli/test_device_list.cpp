// The device list of the command line: what Choose Device offers from a program folder, the
// closest names to one it does not offer, and the columns of its table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/device_list.h"
#include "support/temp_dir.h"
#include "ui_text/language.h"

namespace vx3::cli {
namespace {

using testing::TempDir;

// Builds devices that all share the series "Some Series" and all have their INC file, one for each
// name and in the order given, for the tests where only the names matter.
std::vector<OfferedDevice> Named(const std::vector<std::string>& types) {
  std::vector<OfferedDevice> devices;
  for (const std::string& type : types) devices.push_back({"Some Series", type, true});
  return devices;
}

// One case for NameDistance: two names and the number of edits expected between them. Each case is
// checked in both orders, so the distance must not depend on which name comes first.
struct DistanceCase {
  const char* a;
  const char* b;
  std::size_t distance;
};

class NameDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

// Case is ignored, so "VX3P1020" and "vx3p1020" are 0 apart. A swap costs two edits ("AB" to "BA"
// is 2), and "kitten" to "sitting" is 3: two changed letters and one added.
TEST_P(NameDistanceTest, CountsTheEditsWithoutRegardToCase) {
  const DistanceCase& c = GetParam();
  EXPECT_EQ(NameDistance(c.a, c.b), c.distance);
  EXPECT_EQ(NameDistance(c.b, c.a), c.distance);
}

// The empty name is as far from another name as that name is long: "" to "VX3" is 3. One added or
// dropped character costs 1, as with "VX3P102" against "VX3P1020".
INSTANTIATE_TEST_SUITE_P(Cases, NameDistanceTest,
                         ::testing::Values(DistanceCase{"", "", 0}, DistanceCase{"", "VX3", 3},
                                           DistanceCase{"VX3P1020", "vx3p1020", 0},
                                           DistanceCase{"VX3P1022", "VX3P1020", 1},
                                           DistanceCase{"VX3P102", "VX3P1020", 1},
                                           DistanceCase{"kitten", "sitting", 3}, DistanceCase{"AB", "BA", 2}));

// Against AB12, XB12, AB13, AB1 and AB14 are each one edit away. AB13, AB1 and AB14 share "AB1",
// so they come before XB12, which shares nothing, and among themselves they keep the list's order.
TEST(ClosestDevicesTest, SmallestDistanceFirstThenTheLongerSharedPrefixThenTheListsOrder) {
  // XB12 and AB13 are one edit from AB12 each: AB13 shares its first three letters.
  const std::vector<OfferedDevice> devices = Named({"XB12", "AB13", "AB1", "ZZZZZZZZ", "AB14", "ab13"});
  // Without a count, three names come back.
  EXPECT_EQ(ClosestDevices(devices, "AB12"), (std::vector<std::string>{"AB13", "AB1", "AB14"}));
  // Asking for five gives only four. ab13 does not appear next to AB13, and ZZZZZZZZ, eight edits
  // away, is not close enough to appear at all.
  EXPECT_EQ(ClosestDevices(devices, "AB12", 5), (std::vector<std::string>{"AB13", "AB1", "AB14", "XB12"}));
}

// An empty list or a name far from all of them gives no suggestions.
TEST(ClosestDevicesTest, NamesThatShareLittleAreNoneOfThem) {
  const std::vector<OfferedDevice> devices = Named({"VX3P1020", "VXHERON", "VXLARK (BIN)"});
  EXPECT_TRUE(ClosestDevices(devices, "NOTHING").empty());
  EXPECT_TRUE(ClosestDevices({}, "VX3P1020").empty());
  // Far by its edits, but of the same series' prefix.
  EXPECT_EQ(ClosestDevices(devices, "VX3PABCDEFGH"), std::vector<std::string>{"VX3P1020"});
}

// vx3p1022 is one edit from VX3P1020 and two from VX3P1040, and both are named. When nothing is
// close, the text only points to the devices command, and its wording ends differently.
TEST(DeviceNotOfferedTextTest, NamesTheClosestOrWhereToSeeThemAll) {
  const text::Language english;
  const std::vector<OfferedDevice> devices = Named({"VX3P1020", "VX3P1040", "VXHERON"});
  EXPECT_EQ(DeviceNotOfferedText(english, "vx3p1022", devices),
            "Device vx3p1022 is not offered in Choose Device. Closest: VX3P1020, VX3P1040. "
            "`vx3wt-cli devices` lists them.");
  EXPECT_EQ(DeviceNotOfferedText(english, "NOTHING", devices),
            "Device NOTHING is not offered in Choose Device. `vx3wt-cli devices` lists the devices.");
}

// The device is taken from between "for " and " and must", and a trailing "\r\n" does not matter.
// Any other message, or one with an empty device name, gives no text.
TEST(ImageNeedsItsDeviceTextTest, RewordsTheWindowsMessageOnlyAndTakesItsDevice) {
  const text::Language english;
  EXPECT_EQ(ImageNeedsItsDeviceText(
                english, "This image is for VX3F2040 and must be loaded through \"Device / Load VX3\" !!!\r\n", "a.VX3"),
            "a.VX3 is an image for VX3F2040 that is loaded with its device: give --device VX3F2040.");
  EXPECT_EQ(ImageNeedsItsDeviceText(english, "The file not exist !!!", "a.VX3"), std::nullopt);
  EXPECT_EQ(ImageNeedsItsDeviceText(english, "This image is for  and must be loaded through \"Device / Load VX3\" !!!",
                                    "a.VX3"),
            std::nullopt);
}

// ASCII takes one column per byte. Chinese characters and full-width punctuation such as "：" take
// two columns each.
TEST(DisplayWidthTest, AChineseCharacterTakesTwoColumns) {
  EXPECT_EQ(DisplayWidth(""), 0U);
  EXPECT_EQ(DisplayWidth("VX3P1020 Series"), 15U);
  EXPECT_EQ(DisplayWidth("系列"), 4U);
  EXPECT_EQ(DisplayWidth("INC 文件"), 8U);
  EXPECT_EQ(DisplayWidth("：。"), 4U);
  // Bytes that are no UTF-8 take a column each.
  EXPECT_EQ(DisplayWidth("\xff"), 1U);
  // A three-byte sequence cut short after two bytes counts one column per byte, like other bytes
  // that are not valid UTF-8.
  EXPECT_EQ(DisplayWidth("\xe7\xb3"), 2U);
}

// Each column is as wide as its widest cell plus two spaces. "VXLARK (BIN) Series" has 19
// characters, so the series column is 21 wide; "VXLARK (BIN)" has 12, so the device column is 14
// wide. An INC flag of true shows as "present" and false as "missing".
TEST(DeviceTableTest, ColumnsLineUpUnderTheirHeadings) {
  const text::Language english;
  const std::vector<OfferedDevice> devices = {{"VX3P1020 Series", "VX3P1020", true},
                                              {"VXLARK (BIN) Series", "VXLARK (BIN)", false}};
  EXPECT_EQ(DeviceTable(devices, english), (std::vector<std::string>{
                                               "Series               Device        INC file",
                                               "VX3P1020 Series      VX3P1020      present",
                                               "VXLARK (BIN) Series  VXLARK (BIN)  missing",
                                           }));
}

// Each .DRV file in USE_DRV gives the type "<name>" in the series "<name> Series". Only VX3P1020
// has an INC file in USE_INC2. The history's vx3p1040 matches VX3P1040 despite its case, so it is
// not listed again.
TEST(OfferedDevicesTest, EverySeriesTypeWithItsIncFileAndTheHistorysOthersLast) {
  TempDir dir;
  dir.WriteFile("USE_DRV/VX3P1020.DRV", "driver");
  dir.WriteFile("USE_DRV/VX3P1040.DRV", "driver");
  dir.WriteFile("USE_DRV/VXHERON.DRV", "driver");
  dir.WriteFile("USE_INC2/VX3P1020.INC", ".ASSEMBLY OTP_BODY_SIZE 0x400\r\n");
  // A name of the history that no series offers any more is still offered under "History Chip";
  // one that a series offers is listed there only.
  dir.WriteFile("Writer_Log/History Chip.log", "vx3p1040\r\nVXGONE\r\n");
  const text::Language english;
  const std::vector<OfferedDevice> devices = OfferedDevices(dir.path(), dir.path(), english);
  // Three types come from the drivers, and VXGONE comes from the history.
  ASSERT_EQ(devices.size(), 4U);
  const std::vector<std::vector<std::string>> expected = {{"VX3P1020 Series", "VX3P1020", "inc"},
                                                          {"VX3P1040 Series", "VX3P1040", "-"},
                                                          {"VXHERON Series", "VXHERON", "-"},
                                                          {"History Chip", "VXGONE", "-"}};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].series, expected[i][0]) << i;
    EXPECT_EQ(devices[i].type, expected[i][1]) << i;
    EXPECT_EQ(devices[i].inc, expected[i][2] == "inc") << i;
  }
  // The event carries the INC flag as a JSON boolean.
  EXPECT_EQ(DeviceEvent(devices[0]).dump(), R"({"event":"device","series":"VX3P1020 Series","type":"VX3P1020","inc":true})");
}

// Without a USE_DRV folder there are no series, so nothing is offered.
TEST(OfferedDevicesTest, NoDriverFolderOffersNothing) {
  TempDir dir;
  const text::Language english;
  EXPECT_TRUE(OfferedDevices(dir.path(), dir.path(), english).empty());
}

}  // namespace
}  // namespace vx3::cli
