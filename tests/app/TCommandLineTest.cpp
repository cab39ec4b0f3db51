#include "app/TCommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zz {
namespace {

int parse(std::vector<std::string> args, TCommandLine& line, std::string* errors = nullptr) {
  args.insert(args.begin(), "zedu-ziduvi");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out;
  const int status = TCommandLine::parse(static_cast<int>(argv.size()), argv.data(), line, out);
  if (errors != nullptr) *errors = out.str();
  return status;
}

TEST(TCommandLineTest, OptionsOfBothProgramsAreRead) {
  TCommandLine line;
  ASSERT_EQ(parse({"--home", "/tmp/h", "--headless", "--race", "--print-pdf", "/tmp/p",
                   "-platform", "offscreen"},
                  line),
            0);
  EXPECT_EQ(line.home.value_or(""), "/tmp/h");
  EXPECT_TRUE(line.headless);
  EXPECT_EQ(line.resultsMode, 1);
  EXPECT_EQ(line.printPdfFolder, "/tmp/p");
  EXPECT_FALSE(line.replay);

  TCommandLine replay;
  ASSERT_EQ(parse({"--replay", "log.txt", "--min-lap", "3000", "--decimals", "3", "--from",
                   "10:00:00", "--to", "10:10:00"},
                  replay),
            0);
  EXPECT_TRUE(replay.replay);
  EXPECT_EQ(replay.replayOptions.logFile, "log.txt");
  EXPECT_EQ(replay.replayOptions.minLapMs, 3000);
  EXPECT_EQ(replay.replayOptions.decimals, 3);
  EXPECT_EQ(replay.replayOptions.from, "10:00:00");
  EXPECT_EQ(replay.replayOptions.to, "10:10:00");
}

TEST(TCommandLineTest, BadArgumentsAreRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--decimals", "4"}, {"--min-lap", "-5"}, {"--home"}, {"--print-pdf", ""}, {"--what"}};
  for (const auto& args : cases) {
    TCommandLine line;
    std::string errors;
    EXPECT_EQ(parse(args, line, &errors), 2) << args[0];
    EXPECT_NE(errors.find("bad argument"), std::string::npos) << args[0];
    EXPECT_NE(errors.find("Usage: zedu-ziduvi"), std::string::npos) << args[0];
  }
}

}  // namespace
}  // namespace zz
