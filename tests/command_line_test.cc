/*
 * Checks parseCommandLine on short argument lists: the action it picks, the values it reads and
 * the exact words of its refusals. parse() puts the program name in front, as in main's argv, so
 * the tables list only what a user types. No argument means a correction and a plain word means
 * the settings, while help wins even over an unknown option before it.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Taken by value, because the program name is inserted into the list.
Command parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "skewfix");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// Brackets make an empty argument visible in a failure, as [].
std::string describe(const std::vector<const char*>& arguments) {
  std::string text;
  for (const char* argument : arguments) text += std::string(" [") + argument + "]";
  return text;
}

TEST(CommandLine, PicksTheAction) {
  static const struct {
    std::vector<const char*> arguments;
    Action action;
  } cases[] = {
      {{}, Action::kCorrect},
      {{"adjust"}, Action::kSettings},
      {{"anything", "at", "all"}, Action::kSettings},
      {{""}, Action::kSettings},
      {{"-"}, Action::kSettings},
      {{"-h"}, Action::kHelp},
      {{"--help"}, Action::kHelp},
      {{"adjust", "--help"}, Action::kHelp},
      {{"--bogus", "--help"}, Action::kHelp},
      {{"-V"}, Action::kVersion},
      {{"--version"}, Action::kVersion},
      {{"--status"}, Action::kStatus},
      {{"--calibrate"}, Action::kCalibrate},
      {{"--calibrate=1.25"}, Action::kCalibrate},
      {{"--slew"}, Action::kCorrect},
      {{"--shutdown"}, Action::kCorrect},
  };
  for (const auto& c : cases) {
    const Command command = parse(c.arguments);
    // The error is printed too, since an unexpected kUsageError explains itself there.
    EXPECT_EQ(command.action, c.action) << describe(c.arguments) << ": " << command.error;
  }
  // --slew and --shutdown share kCorrect with the empty command line, so only these flags tell the
  // three apart.
  EXPECT_TRUE(parse({"--slew"}).slew);
  EXPECT_FALSE(parse({}).slew);
  EXPECT_TRUE(parse({"--shutdown"}).shutdown);
  EXPECT_FALSE(parse({"--slew"}).shutdown);
}

TEST(CommandLine, ReadsTheCalibrationOffset) {
  const Command behind = parse({"--calibrate=-0.75"});
  EXPECT_TRUE(behind.offsetGiven);
  EXPECT_EQ(behind.offset, -0.75L);
  // A bare --calibrate is valid, and offsetGiven is what separates it from an offset of zero.
  EXPECT_FALSE(parse({"--calibrate"}).offsetGiven);
  // The bound itself is accepted; 86401 is refused below.
  EXPECT_EQ(parse({"--calibrate=86400"}).offset, 86400.0L);
}

// When two arguments clash, the later one is named first, as in --calibrate --status. --slew is
// the exception and leads the message in either order. Plain words are quoted in these messages
// and options are not.
TEST(CommandLine, RefusesWhatItDoesNotKnowAndSaysWhy) {
  static const struct {
    std::vector<const char*> arguments;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"adjust", "--statu"}, "unknown option '--statu'"},
      {{"--calibrate="}, "--calibrate takes the seconds by which the clock is behind (negative "
                         "when ahead), at most 86400 either way, not ''"},
      {{"--calibrate=2s"}, "--calibrate takes the seconds by which the clock is behind (negative "
                           "when ahead), at most 86400 either way, not '2s'"},
      {{"--calibrate=INF"}, "--calibrate takes the seconds by which the clock is behind (negative "
                            "when ahead), at most 86400 either way, not 'INF'"},
      {{"--calibrate=86401"}, "--calibrate takes the seconds by which the clock is behind "
                              "(negative when ahead), at most 86400 either way, not '86401'"},
      {{"--status", "adjust"}, "'adjust' cannot be combined with --status"},
      {{"--calibrate", "--status"}, "--status cannot be combined with --calibrate"},
      {{"--slew", "adjust"}, "--slew goes only with a correction, not with 'adjust'"},
      {{"--status", "--slew"}, "--slew goes only with a correction, not with --status"},
      {{"--shutdown", "--calibrate"}, "--shutdown goes only with a correction, not with --calibrate"},
  };
  for (const auto& c : cases) {
    const Command command = parse(c.arguments);
    EXPECT_EQ(command.action, Action::kUsageError) << describe(c.arguments);
    EXPECT_EQ(command.error, c.error) << describe(c.arguments);
  }
}

}  // namespace
