#ifndef SKEWFIX_COMMAND_LINE_H_
#define SKEWFIX_COMMAND_LINE_H_

#include <string>

// What the command line asks for.
enum class Action {
  kCorrect,     // no argument: correct the clock for the drift since the last correction
  kSettings,    // words such as 'adjust': ask for a new rate, make no correction
  kHelp,        // -h, --help
  kVersion,     // -V, --version
  kStatus,      // --status: report, change nothing
  kCalibrate,   // --calibrate[=OFFSET]: a check against a reference clock
  kWaitForRtc,  // --wait-for-rtc: wait for an RTC whose driver has not loaded yet
  kUsageError,  // anything else that begins with '-'
};

struct Command {
  Action action = Action::kCorrect;
  // --slew, with a correction: the system is up, so the system clock is
  // slewed rather than stepped.
  bool slew = false;
  // --shutdown, with a correction: the system is going down, so the RTC is
  // made right for the time it keeps alone. Implies slew.
  bool shutdown = false;
  // --calibrate=OFFSET: seconds by which the clock is behind the true time
  // (negative when it is ahead). Without it, the check asks on the console.
  bool offsetGiven = false;
  long double offset = 0.0L;
  // kUsageError: what is wrong, one line without the program's name.
  std::string error;
};

// Reads the arguments after the program's name. -h and -V win over anything
// else; otherwise at most one action may be asked for.
Command parseCommandLine(int argc, const char* const* argv);

// The text of --help.
extern const char kUsage[];

#endif  // SKEWFIX_COMMAND_LINE_H_
