#ifndef SKEWFIX_CHECK_HISTORY_H_
#define SKEWFIX_CHECK_HISTORY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "drift_fit.h"
#include "state_file.h"

// checks.dat, beside time.dat: the checks of the clock against a reference,
// one line each, in series. A settings run begins a series, taking the clock
// to be right at that moment; only the checks of the last series count.
//
//   # skewfix: checks of the clock against a reference; see skewfix(8)
//   series start=1765000000 rate=2.000000  # 2025-12-06 05:46:40 UTC
//   check at=1765432100.250000000 offset=1.500000000 step=1.480000000 before=1765400000 after=1765432101 rate=2.000000 new-rate=2.104000  # 2025-12-11 05:48:20 UTC
//
// A full file has its older checks summarised (see check_summary.h): in
// their place, after the series line, the points their fit used and where
// the series stood after them, for the checks that follow:
//
//   point own=0.000000000 offset=0.000000000 level=0
//   point own=432000.000000000 offset=10.125000000 level=0
//   resume start=1765000000.000000000 corrections=10.100000000 line-one=1765432110 rate=2.000000
//
// Times are the clock's seconds since 1970 UTC. `at` is the clock at the
// moment of the check, before it was moved; `offset` the offset observed
// (true time minus the clock); `step` what the clock was moved by (the
// offset, or the fit's better estimate of it); `before` and `rate` are time.dat's line 1 and
// rate as the check found them, `after` and `new-rate` as it left them. Text
// after '#' and lines before the last series line are for people only.
// A series line and a check line may carry clocks.dat's `off-time` as it
// stood then (`off=S off-extra=X`, see off_rate.h), from which the checks
// learn the RTC's rate while the machine is off.
// A check line may end with what the check decided about its reading
// (`level=K reading=R`, see Reading); a line without them (as 1.1.0 wrote)
// is a reading that agreed.

inline constexpr char kChecksFileName[] = "checks.dat";
// Room for thousands of checks; a larger file is not one skewfix wrote.
inline constexpr std::size_t kMostChecksBytes = 1024 * 1024;

// What a check decided about its reading.
enum class Reading {
  kAgreed,       // it agreed with the checks before it: it counts toward the rate
  kUnconfirmed,  // far from them: it counts only once the next check agrees with it
  kShift,        // it agreed with the unconfirmed reading before it: the clock had been
                 // moved by other means, and a new level began at that reading
  kRestart,      // it lies on one line with the two readings before it, a slip and an
                 // unconfirmed one: the line before was wrong, a new level began at the slip
  kConfirms,     // it agreed with the unconfirmed reading before it on the same level: the
                 // line refitted with both holds them, so the clock was not moved
};

// The word checks.dat and the journal give it: "agreed", "unconfirmed", ...
const char* readingWord(Reading reading);

// clocks.dat's account of the time the machine was off (see off_rate.h), as
// it stood at a series' start or a check; `known` false where the line has
// none (written before skewfix kept it).
struct OffTimeTotals {
  bool known = false;
  long double seconds = 0;
  long double extra = 0;
};

struct CheckRecord {
  long double at = 0;
  long double offset = 0;
  long double step = 0;
  Seconds before = 0;
  Seconds after = 0;
  long double rate = 0;
  long double newRate = 0;
  Reading reading = Reading::kAgreed;
  int level = 0;  // the level it counts on, or would begin when unconfirmed
  OffTimeTotals offTime = {};
};

// Where a series stood after its last summarised check: SeriesPoints' fields
// of the same names.
struct SeriesResume {
  long double start = 0;
  long double corrections = 0;
  Seconds lineOne = 0;
  long double rate = 0;
  int level = 0;  // the level the clock was on
};

struct CheckHistory {
  bool hasSeries = false;
  Seconds start = 0;        // time.dat's line 1 as the settings run wrote it
  long double rate = 0;     // and its rate
  OffTimeTotals offTime;    // and the time off so far then
  // The points of summarised checks and where they left the series, when
  // `resumed`.
  std::vector<FitPoint> summary;
  bool resumed = false;
  SeriesResume resume;
  std::vector<CheckRecord> checks;
};

// Reads the last series. False, with `error` naming the line and what is
// wrong with it, when the text is damaged.
bool parseHistory(std::string_view text, CheckHistory& history, std::string& error);

std::string formatSeriesLine(Seconds start, long double rate, const OffTimeTotals& offTime = {});
std::string formatCheckLine(const CheckRecord& check);
std::string formatPointLine(const FitPoint& point);
std::string formatResumeLine(const SeriesResume& resume);

// The lines of checks.dat's text, each without its line end (LF or CR LF).
std::vector<std::string_view> checksFileLines(std::string_view text);

// `text` with a new series begun. The earlier series stay before it, closed
// by a line for people, damaged lines included: a mistyped rate typed again
// must not cost the checks made before it. The oldest go only where the rest
// would take more than half of kMostChecksBytes.
std::string withNewSeries(std::string_view text, Seconds start, long double rate,
                          const OffTimeTotals& offTime = {});

// The checks of the last series in `text`: 0 when there are none or it is damaged.
std::size_t checksInLastSeries(std::string_view text);

// The offsets the clock would have had without any correction, rebuilt from a
// series: between checks, normal runs stepped the clock by exactly the drift
// made up to line 1 at the rate then in use. A check whose line 1 or rate
// does not follow from the one before (its time.dat did not land, or was
// changed by hand) cannot be placed: the series begins afresh at it, the
// clock being right once the check has moved it.
inline constexpr std::size_t kSeriesStart = static_cast<std::size_t>(-1);
inline constexpr std::size_t kNoPending = static_cast<std::size_t>(-1);

struct SeriesPoints {
  std::vector<FitPoint> points;   // the series start first, then one per check counted
  // For each point, its index in `checks`; kSeriesStart for the settings run.
  std::vector<std::size_t> checkOf;
  // For each point, whether it counts toward the rate: not an unconfirmed
  // reading, nor one the next check showed to be a slip.
  std::vector<bool> counted;
  int level = 0;                  // the level the clock is on
  // The point of the last check when its reading is still unconfirmed.
  std::size_t pending = kNoPending;
  // The point set aside as a slip just before the pending one, if any.
  std::size_t slip = kNoPending;
  std::string restartedBecause;   // set when the series began afresh at checkOf[0]
  // Where the series stands after its last check, for placing a later moment.
  long double start = 0;          // clock reading taken as own time 0
  long double corrections = 0;    // seconds the clock has been moved since
  Seconds lineOne = 0;            // time.dat's line 1 then
  long double rate = 0;           // and its rate
};

// A summary's points stand first in place of the series start, marked so.
inline constexpr std::size_t kSummarised = static_cast<std::size_t>(-2);

SeriesPoints rebuildSeries(const CheckHistory& history);

// Adds check number `index` to the series as its reading was decided, or
// begins the series afresh at it.
void addCheck(SeriesPoints& series, const CheckRecord& check, std::size_t index);

// Where check `check` falls in the series: its own time and the offset the
// uncorrected clock had then. False when it cannot be placed (see addCheck).
bool placeCheck(const SeriesPoints& series, const CheckRecord& check, FitPoint& point);

// Own time and the corrections made so far, for the clock reading `now` with
// time.dat holding `lineOne` and `rate`, after the series' last check. False
// when time.dat does not follow from that check, or there is no series.
bool placeInSeries(const SeriesPoints& series, Seconds lineOne, long double rate,
                   long double now, long double& ownTime, long double& corrections);

// The store of time.dat with checks.dat beside it, staged and committed
// together: checks.dat is committed first, so a crash between the two renames
// leaves a check line whose time.dat did not land, which rebuildSeries detects.
class StateWithChecks : public StateStore {
 public:
  StateWithChecks(StateStore& state, StateStore& checks) : state_(state), checks_(checks) {}

  Status lock() override { return state_.lock(); }
  Status read(std::optional<std::string>& text) override { return state_.read(text); }
  Status stage(const std::string& text) override;
  Status commit() override;
  void discard() override;
  void startSeries() override { startSeries_ = true; }
  // The time off so far, for the line of a series started.
  void setOffTime(const OffTimeTotals& offTime) { offTime_ = offTime; }

  // Sets `text` to checks.dat's text, empty when there is none; an error when
  // it is there but cannot be read.
  Status readChecks(std::string& text);
  // Stages `text` as checks.dat along with the next time.dat.
  void setChecks(std::string text) { checksText_ = std::move(text), checksChanged_ = true; }
  // The checks of the series a new series closed, once staged.
  std::size_t closedChecks() const { return closedChecks_; }

 private:
  StateStore& state_;
  StateStore& checks_;
  bool startSeries_ = false;
  bool checksChanged_ = false;
  bool checksStaged_ = false;
  std::string checksText_;
  std::string checksBefore_;
  std::size_t closedChecks_ = 0;
  OffTimeTotals offTime_;
};

#endif  // SKEWFIX_CHECK_HISTORY_H_
