// The command line's session file: what a load leaves for the commands after it reads back as
// it was saved, whatever the image's name, and a file that is not whole gives no session.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli_session.h"
#include "support/temp_dir.h"

namespace vx3::cli {
namespace {

namespace fs = std::filesystem;

TEST(CliSessionTest, ASavedSessionReadsBackAsItWasWhateverTheImagesName) {
  struct Case {
    const char* image;
    const char* device;
  };
  const Case cases[] = {
      {"/data/images/VX3P1020.VX3", "VX3P1020"},
      // The profile reader drops blanks around a value and a pair of quotes around it.
      {"/data/images/PART.VX3 ", ""},
      {"/data/images/PART.VX3\t", " VX3P1020"},
      {"/data/'quoted'", "'VX3P1020'"},
      {"/data/\"x\"/PART.BIN\"", "\"VX3P1020\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    testing::TempDir dir;
    CliSession session;
    session.image = c.image;
    session.device = c.device;
    session.offlineFunction = 0x0A;
    session.checksum = 0x1A2B;
    session.job = 12;
    session.erasable = true;
    ASSERT_TRUE(SaveSession(dir.path(), session));
    const std::optional<CliSession> loaded = LoadSession(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->image, session.image);
    EXPECT_EQ(loaded->device, session.device);
    EXPECT_EQ(loaded->offlineFunction, 0x0A);
    EXPECT_EQ(loaded->checksum, 0x1A2B);
    EXPECT_EQ(loaded->job, 12);
    EXPECT_TRUE(loaded->erasable);
  }
}

TEST(CliSessionTest, AnOrdinarySessionIsWrittenPlain) {
  testing::TempDir dir;
  CliSession session;
  session.image = "/data/images/VX3P1020.VX3";
  session.offlineFunction = 0x01;
  session.checksum = 0x00FF;
  session.job = 3;
  ASSERT_TRUE(SaveSession(dir.path(), session));
  EXPECT_EQ(testing::ReadFileBytes(SessionFile(dir.path())),
            "[Load]\r\nImage=/data/images/VX3P1020.VX3\r\nDevice=\r\nFunction=01\r\nChecksum=00FF\r\nJob=3\r\n"
            "Erasable=0\r\n");
}

TEST(CliSessionTest, AFileThatIsNotWholeGivesNoSessionAndAForgottenOneIsGone) {
  const char* files[] = {
      "[Load]\r\nFunction=01\r\nChecksum=00FF\r\nJob=3\r\n",                    // no image
      "[Load]\r\nImage=/a.VX3\r\nFunction=0x1\r\nChecksum=00FF\r\nJob=3\r\n",  // not hexadecimal digits only
      "[Load]\r\nImage=/a.VX3\r\nFunction=100\r\nChecksum=00FF\r\nJob=3\r\n",  // past a byte
      "[Load]\r\nImage=/a.VX3\r\nFunction=01\r\nChecksum=10000\r\nJob=3\r\n",  // past 16 bits
      "[Load]\r\nImage=/a.VX3\r\nFunction=01\r\nChecksum=00FF\r\nJob=three\r\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    testing::TempDir dir;
    dir.WriteFile(fs::relative(SessionFile(dir.path()), dir.path()), file);
    EXPECT_FALSE(LoadSession(dir.path()));
  }
  testing::TempDir dir;
  CliSession session;
  session.image = "/a.VX3";
  ASSERT_TRUE(SaveSession(dir.path(), session));
  ASSERT_TRUE(LoadSession(dir.path()));
  ForgetSession(dir.path());
  EXPECT_FALSE(LoadSession(dir.path()));
}

}  // namespace
}  // namespace vx3::cli
