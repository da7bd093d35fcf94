// The tests' own validator of the events' schema agrees with the sample events: each good one
// fits, each bad one is refused (the same file is held against an independent validator by
// check_event_schema.py).
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/event_schema.h"

namespace vx3::testing {
namespace {

TEST(EventSchemaTest, GoodSamplesFitAndBadOnesAreRefused) {
  std::ifstream samples(VX3WT_EVENT_SAMPLES);
  ASSERT_TRUE(samples) << VX3WT_EVENT_SAMPLES;
  int good = 0;
  int bad = 0;
  for (std::string line; std::getline(samples, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t space = line.find(' ');
    const std::string verdict = line.substr(0, space);
    const nlohmann::json event = nlohmann::json::parse(line.substr(space + 1));
    const std::string why = EventSchema::Shipped().Check(event);
    if (verdict == "good") {
      ++good;
      EXPECT_EQ(why, "") << line;
    } else {
      ++bad;
      EXPECT_NE(why, "") << line;
    }
  }
  EXPECT_GT(good, 0);
  EXPECT_GT(bad, 0);
}

}  // namespace
}  // namespace vx3::testing
