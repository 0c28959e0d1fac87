#ifndef SKEWFIX_CHECK_SUMMARY_H_
#define SKEWFIX_CHECK_SUMMARY_H_

#include <cstddef>
#include <string>
#include <string_view>

// A full checks.dat keeps what its checks taught: instead of a new series,
// the older checks of the series give way to the points their fit used
// (blunders left out), thinned to a bounded number, and a resume line with
// where the series stood after them, so that the checks that follow are
// placed and fitted as before.
//
// Thinned, not merged: each point kept is one real reading with its own
// error, so the fit's noise estimate stays honest; its interval widens a
// little for the readings left out. The points kept are spread evenly over
// the summarised stretch, its first and last included, which keeps the span
// that sets the rate.

// The latest checks, which stay as they were.
inline constexpr std::size_t kRecentChecksKept = 1000;
// The most points a summary keeps.
inline constexpr std::size_t kMostSummaryPoints = 1000;

// `text`, a checks.dat that parseHistory reads, with all but the last
// kRecentChecksKept checks of its series (and an earlier summary) summarised.
// The comment lines it begins with, the series line and the checks kept are
// copied as they were; older series, and comment lines in between, are left
// out to make room. Text that holds no series comes back as it was.
std::string summariseChecks(std::string_view text);

#endif  // SKEWFIX_CHECK_SUMMARY_H_
