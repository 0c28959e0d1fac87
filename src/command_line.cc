/*
 * Turns the arguments into one Command and holds the help text; nothing is printed or carried out
 * here. A single pass over the arguments sends each request for an action through `ask` and each
 * mistake through `fail`, while --slew and --shutdown only set flags. The action is settled after
 * the pass, because an argument further on can still outrank or contradict an earlier one.
 */
#include "command_line.h"

#include <cmath>
#include <string_view>

#include "real_number.h"

// A const array has internal linkage by default; the extern declaration in the included header is
// what lets other files link to this one. The options listed here are matched by hand to the
// branches of parseCommandLine, so change both together.
const char kUsage[] =
    "Usage: skewfix [--slew | --shutdown]\n"
    "       skewfix adjust\n"
    "       skewfix --calibrate[=OFFSET]\n"
    "       skewfix --status\n"
    "       skewfix --wait-for-rtc\n"
    "\n"
    "Corrects a steadily drifting clock by its measured drift, in the current\n"
    "directory's time.dat.\n"
    "\n"
    "  (no argument)       correct the system clock and the hardware clock for the\n"
    "                      drift since the last correction\n"
    "  adjust              ask for a new rate in seconds per day (positive when the\n"
    "                      clock loses time) and start counting afresh\n"
    "  --slew              correct a running system: slew the system clock instead\n"
    "                      of stepping it (used by skewfix.timer), so that it never\n"
    "                      jumps, unless the clock drifts by more than the 43.2 s a\n"
    "                      day the kernel can slew: then what cannot be slewed\n"
    "                      before the next run is stepped\n"
    "  --shutdown          the same, as the system goes down (used by\n"
    "                      skewfix-shutdown.service): also sets the hardware clock\n"
    "                      once it is a hundredth of a second off, for it alone\n"
    "                      keeps the time until the next boot\n"
    "  --calibrate         set the clock right against a reference clock, typing\n"
    "                      the correct time, and refine the rate from the checks\n"
    "  --calibrate=OFFSET  the same, non-interactive: the clock is OFFSET seconds\n"
    "                      behind the true time (negative when it is ahead)\n"
    "  --status            report the state, the rate and the checks; change nothing\n"
    "  --wait-for-rtc      wait up to 20 s for a hardware clock that the firmware\n"
    "                      declares but whose driver has not loaded yet (used\n"
    "                      by skewfix.service before the boot's run)\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "See skewfix(8).\n";

namespace {

// Inclusive: 86400 is accepted, 86400.5 is not. The error message below spells the number out
// again.
constexpr long double kMostOffset = 86400.0L;  // a day either way

// kCorrect doubles as "nothing asked for yet", so it never conflicts with a later request.
bool isAction(Action action) { return action != Action::kCorrect; }

}  // namespace

Command parseCommandLine(int argc, const char* const* argv) {
  Command command;
  bool help = false;
  bool version = false;
  Action asked = Action::kCorrect;
  // The argument behind `asked`, as error messages quote it; empty until an action is asked for.
  std::string askedBy;
  // The first error is the one reported; -h and -V still win over it.
  auto fail = [&](const std::string& error) {
    if (command.error.empty()) command.error = error;
  };
  // Only plain words may repeat, so "adjust now" is one request for the settings. Any other second
  // action is refused, even the same one: --status twice is an error. After a refusal the earlier
  // action stands.
  auto ask = [&](Action action, std::string_view by) {
    if (isAction(asked) && !(asked == Action::kSettings && action == Action::kSettings)) {
      fail(std::string(by) + " cannot be combined with " + askedBy);
      return;
    }
    asked = action;
    askedBy = std::string(by);
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The test for an empty argument has to come first, since front() on an empty view is
    // undefined. A lone "-" counts as a word, but "-5" falls through to the unknown options.
    if (argument.empty() || argument == "-" || argument.front() != '-') {
      ask(Action::kSettings, argument.empty() ? "an empty argument" : "'" + std::string(argument) + "'");
    } else if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "--status") {
      ask(Action::kStatus, argument);
    } else if (argument == "--wait-for-rtc") {
      ask(Action::kWaitForRtc, argument);
    } else if (argument == "--slew") {
      command.slew = true;
    } else if (argument == "--shutdown") {
      // Sets its own flag only: after --shutdown alone, `slew` is still false here.
      command.shutdown = true;
    } else if (argument == "--calibrate") {
      ask(Action::kCalibrate, argument);
    } else if (argument.substr(0, 12) == "--calibrate=") {
      const std::string_view value = argument.substr(12);
      long double offset = 0;
      // The number must take up the whole value, so "1.5x" is refused, and so is "--calibrate="
      // with nothing after it. NaN needs the isfinite test, because it would pass the comparison
      // with the limit.
      if (value.empty() || scanReal(value, offset) != value.size() || !std::isfinite(offset) ||
          std::fabs(offset) > kMostOffset) {
        fail("--calibrate takes the seconds by which the clock is behind (negative when "
             "ahead), at most 86400 either way, not '" +
             std::string(value) + "'");
      } else {
        // If this conflicts with an earlier action, the offset is still stored, but the recorded
        // error makes the result kUsageError.
        ask(Action::kCalibrate, "--calibrate");
        command.offsetGiven = true;
        command.offset = offset;
      }
    } else {
      // The loop goes on after an error, so that a later -h or -V is still seen.
      fail("unknown option '" + std::string(argument) + "'");
    }
  }

  if (help) {
    command.action = Action::kHelp;
  } else if (version) {
    command.action = Action::kVersion;
  } else if (!command.error.empty()) {
    // An error from the loop comes before the check of the flags below, which would otherwise
    // overwrite its message.
    command.action = Action::kUsageError;
  } else if ((command.slew || command.shutdown) && asked != Action::kCorrect) {
    // Checked only now because the flag and the action may come in either order: "--slew --status"
    // and "--status --slew" give the same message. With both flags present, --slew is the one
    // named.
    command.action = Action::kUsageError;
    command.error = std::string(command.slew ? "--slew" : "--shutdown") +
                    " goes only with a correction, not with " + askedBy;
  } else {
    command.action = asked;
  }
  return command;
}
