#ifndef SKEWFIX_RTC_EDGE_H_
#define SKEWFIX_RTC_EDGE_H_

#include "clock.h"

// Timing the edge of an RTC's second by reading it, as a busy machine lets
// one: any read may be held up, by a millisecond or by more than a second.
//
// A read brackets the moment the chip was read between the clocks read just
// before and just after it. The edge lies between the start of the last read
// that showed the old second and the end of the first that showed the next:
// a window that holds it for certain, and names its second. A window is used
// only when narrow; an edge is proven only when two narrow windows, a few
// seconds apart, agree on the phase of the RTC's seconds against both the
// raw oscillator and the system clock. A read held up between the two clocks
// of a moment, or a window that names the wrong second, never agrees.

// The system clock and the raw oscillator at one moment, read back to back.
struct ClockMoment {
  long double system = 0;  // CLOCK_REALTIME
  long double raw = 0;     // CLOCK_MONOTONIC_RAW
};

// What timing an edge needs of the machine.
class RtcSecondsReader {
 public:
  virtual ~RtcSecondsReader() = default;
  virtual long double system() = 0;  // CLOCK_REALTIME
  virtual long double raw() = 0;     // CLOCK_MONOTONIC_RAW
  // Sleeps until the raw oscillator reads `raw`.
  virtual void sleepUntil(long double raw) = 0;
  // The second the RTC shows, as seconds since 1970 UTC; false when it
  // cannot be read.
  virtual bool readSecond(Seconds& shown) = 0;
};

struct ProvenEdge {
  Seconds second = 0;  // the second that began at the edge
  ClockMoment at;      // the middle of its window
  long double width = 0;  // the window's width, raw seconds
};

enum class EdgeProof {
  kProven,
  kUnproven,    // the windows were too wide or disagreed, every time
  kUnreadable,  // a read failed
  kNoTick,      // the RTC shows the same second for over a second
};

// The widest window used, raw seconds.
inline constexpr long double kNarrowestEdgeWindow = 0.002L;
// The most edges read before giving up: about as many seconds.
inline constexpr int kMostEdgesRead = 8;

// Reads the RTC until two of its edges agree, and gives the narrower.
EdgeProof proveEdge(RtcSecondsReader& reader, ProvenEdge& edge);

// Whether two windows agree on the RTC's phase: the raw oscillator and the
// system clock each counted the seconds between them, within what the
// clocks' rates (500 ppm each at most, and a slew) and the windows allow.
bool edgesAgree(const ProvenEdge& first, const ProvenEdge& second);

#endif  // SKEWFIX_RTC_EDGE_H_
