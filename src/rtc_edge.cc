#include "rtc_edge.h"

#include <cmath>
#include <optional>
#include <vector>

namespace {

// How far the RTC, the oscillator and a slewing system clock may together
// count a second apart: 500 ppm each.
constexpr long double kMostRateApart = 0.0015L;
// What the two clock readings of a moment may take between them unnoticed.
constexpr long double kMomentSlack = 0.0001L;
// How long after an expected edge reading goes on for it.
constexpr long double kLeadOut = 0.01L;
// How long before an expected edge its reading begins: from a coarse edge,
// 20 ms out at most, and from a window, where only the clocks' rates and
// its width may have moved the next. Every read is one the scheduler may
// hold up.
constexpr long double kCoarseLeadIn = 0.025L;
constexpr long double kWindowLeadIn = 0.003L;

bool spacingAgrees(long double measured, long double seconds, long double windows) {
  return std::fabs(measured - seconds) <= windows + kMomentSlack + kMostRateApart * std::fabs(seconds);
}

// The two clocks at one moment: read again when the reads of the
// oscillator around the system clock's are apart (the reader was held up
// between them), a few times at most.
ClockMoment momentOf(RtcSecondsReader& reader) {
  ClockMoment moment;
  for (int tries = 0; tries < 5; ++tries) {
    const long double before = reader.raw();
    moment.system = reader.system();
    moment.raw = reader.raw();
    if (moment.raw - before <= kMomentSlack) break;
  }
  return moment;
}

// Reads the RTC every 20 ms until its second changes: the raw time it was
// seen to, within 20 ms. Empty when it does not (a read begun 1.5 s after
// the first still shows its second) or cannot be read.
std::optional<long double> coarseEdge(RtcSecondsReader& reader, EdgeProof& failure) {
  Seconds first = 0;
  if (!reader.readSecond(first)) {
    failure = EdgeProof::kUnreadable;
    return std::nullopt;
  }
  for (const long double giveUp = reader.raw() + 1.5L;;) {
    reader.sleepUntil(reader.raw() + 0.02L);
    const long double start = reader.raw();
    Seconds shown = 0;
    if (!reader.readSecond(shown)) {
      failure = EdgeProof::kUnreadable;
      return std::nullopt;
    }
    if (shown != first) return reader.raw();
    if (start > giveUp) break;
  }
  failure = EdgeProof::kNoTick;
  return std::nullopt;
}

ClockMoment midpoint(const ClockMoment& a, const ClockMoment& b) {
  return {(a.system + b.system) / 2, (a.raw + b.raw) / 2};
}

// Reads the RTC as fast as it reads from `leadIn` before `expected` until a
// second begins, into `window`. False when the edge does not come by
// kLeadOut after `expected` (it came before the reading began, or the
// expectation was wrong): nothing is known then.
bool readWindow(RtcSecondsReader& reader, long double expected, long double leadIn,
                ProvenEdge& window, Seconds& old, EdgeProof& failure) {
  reader.sleepUntil(expected - leadIn);
  ClockMoment before = momentOf(reader);
  if (!reader.readSecond(old)) {
    failure = EdgeProof::kUnreadable;
    return false;
  }
  for (;;) {
    const ClockMoment start = momentOf(reader);
    Seconds shown = 0;
    if (!reader.readSecond(shown)) {
      failure = EdgeProof::kUnreadable;
      return false;
    }
    if (shown != old) {
      const ClockMoment after = momentOf(reader);
      window = {shown, midpoint(before, after), after.raw - before.raw};
      return true;
    }
    if (start.raw > expected + kLeadOut) return false;
    before = start;
  }
}

}  // namespace

bool edgesAgree(const ProvenEdge& first, const ProvenEdge& second) {
  const long double seconds = static_cast<long double>(second.second - first.second);
  const long double windows = (first.width + second.width) / 2;
  return seconds != 0 && spacingAgrees(second.at.raw - first.at.raw, seconds, windows) &&
         spacingAgrees(second.at.system - first.at.system, seconds, windows);
}

EdgeProof proveEdge(RtcSecondsReader& reader, ProvenEdge& edge) {
  std::vector<ProvenEdge> narrow;
  std::optional<long double> expected;
  long double leadIn = kCoarseLeadIn;
  for (int tries = 0; tries < kMostEdgesRead; ++tries) {
    if (!expected) {
      EdgeProof failure = EdgeProof::kNoTick;
      const std::optional<long double> coarse = coarseEdge(reader, failure);
      if (!coarse) return failure;
      expected = *coarse + 1;
      leadIn = kCoarseLeadIn;
    }
    ProvenEdge window;
    Seconds old = 0;
    EdgeProof failure = EdgeProof::kUnproven;
    if (!readWindow(reader, *expected, leadIn, window, old, failure)) {
      if (failure != EdgeProof::kUnproven) return failure;
      expected.reset();
      continue;
    }
    // A wide window may hold two edges, and says too little of the next.
    if (window.second != old + 1 || window.width > kNarrowestEdgeWindow) {
      expected.reset();
      continue;
    }
    for (const ProvenEdge& earlier : narrow) {
      if (edgesAgree(earlier, window)) {
        edge = earlier.width < window.width ? earlier : window;
        return EdgeProof::kProven;
      }
    }
    narrow.push_back(window);
    expected = window.at.raw + 1;
    leadIn = kWindowLeadIn;
  }
  return EdgeProof::kUnproven;
}
