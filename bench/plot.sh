#!/bin/bash
# Regenerates bench/accuracy.png and bench/calibration.png from the benchmarks
# (needs gnuplot).
# Usage: bench/plot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target accuracy calibration >/dev/null
"$build/bench/accuracy" --trace 1.3 daily >bench/trace-1.dat
"$build/bench/accuracy" --trace 0.3 "three a day" >bench/trace-2.dat
"$build/bench/accuracy" --trace 17.3 weekly >bench/trace-3.dat
gnuplot bench/plot.gp
rm bench/trace-[123].dat
echo "wrote bench/accuracy.png"
"$build/bench/calibration" --trace >bench/trace-calibration.dat
gnuplot bench/calibration.gp
rm bench/trace-calibration.dat
echo "wrote bench/calibration.png"
