// The cost of fitting the rate to a long series of checks: fitDrift over
// 1,000, 10,000 and 100,000 hourly checks of a clock losing 2 s/day, each
// reading off by a Gaussian 0.25 s and one in fifty by a further 3 s either
// way. For each, the fastest of five fits' processor time (not the wall
// clock's, which other work on the machine stretches) and the most memory
// the fit holds at once beyond its input, counted at every allocation.
//
//   fit_cost   the table, in Markdown; exits 1 if 100,000 checks miss the target
#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "drift_fit.h"
#include "rate_memory.h"

namespace {

std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* allocate(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  liveBytes += malloc_usable_size(memory);
  peakBytes = std::max(peakBytes, liveBytes);
  return memory;
}

void release(void* memory) {
  if (memory == nullptr) return;
  liveBytes -= malloc_usable_size(memory);
  std::free(memory);
}

double processorMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::vector<FitPoint> hourlyChecks(int count) {
  std::mt19937_64 random(static_cast<unsigned>(count));
  std::normal_distribution<double> reading(0, 0.25);
  std::vector<FitPoint> points;
  points.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const long double ownTime = 3600.0L * i;
    const double blunder = random() % 50 == 0 ? (random() % 2 ? 3.0 : -3.0) : 0.0;
    points.push_back(FitPoint{ownTime, 2.0L * ownTime / 86400 + reading(random) + blunder});
  }
  return points;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }

int main() {
  constexpr double kMostMilliseconds = 100;
  constexpr double kMostMebibytes = 16;
  std::printf("| checks | fit time, fastest of 5 (processor ms) | peak memory of the fit (MiB) | rate (s/day) | set aside | with its memory judged (processor ms) | target |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---|\n");
  bool met = true;
  for (const int count : {1000, 10000, 100000}) {
    const std::vector<FitPoint> points = hourlyChecks(count);
    double fastest = 1e300;
    std::size_t peak = 0;
    DriftFit fit;
    for (int run = 0; run < 5; ++run) {
      const std::size_t before = liveBytes;
      peakBytes = liveBytes;
      const double start = processorMilliseconds();
      fit = fitDrift(points);
      fastest = std::min(fastest, processorMilliseconds() - start);
      // The fit's result is counted: it is what a caller holds after it.
      peak = std::max(peak, peakBytes - before);
      if (run < 4) fit = DriftFit();
    }
    const double mebibytes = static_cast<double>(peak) / (1024 * 1024);
    std::size_t setAside = 0;
    for (const bool aside : fit.setAside) setAside += aside;
    // A check's and --status's fit: the memory judged by predicting the
    // latest checks from those before them (see rate_memory.h).
    const double judgedStart = processorMilliseconds();
    const DriftFit following = fitFollowingRate(points);
    const double judged = processorMilliseconds() - judgedStart;
    const char* verdict = "";
    if (count == 100000) {
      const bool rowMet = fastest < kMostMilliseconds && mebibytes < kMostMebibytes && fit.usable;
      met = met && rowMet;
      verdict = rowMet ? "under 100 ms and 16 MiB: met" : "under 100 ms and 16 MiB: missed";
    }
    std::printf("| %d | %.1f | %.2f | %.6f | %zu | %.0f | %s |\n", count, fastest, mebibytes,
                static_cast<double>(fit.rate), setAside, following.usable ? judged : 0.0, verdict);
  }
  return met ? 0 : 1;
}
