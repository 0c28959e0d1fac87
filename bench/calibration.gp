# The clock's error over 180 days of checks and 90 days without, for one run
# of one row of the calibration benchmark, all methods. Called by
# bench/plot.sh with the trace in bench/trace-calibration.dat.
set terminal pngcairo size 1200,900 font "DejaVu Sans,10"
set output "bench/calibration.png"
set multiplot layout 2,1 title "True rate 2.0 s/day, typed 3.0 (+50 %): clock minus true time after each boot and check"
set grid
set xlabel "day"
set ylabel "error (s)"
set key top left
set arrow from 180, graph 0 to 180, graph 1 nohead dashtype 2
set title "whole scale"
plot "bench/trace-calibration.dat" index 0 using 1:2 with lines lc rgb "#7f7f7f" title "(a) no checks", \
     "" index 1 using 1:2 with lines lc rgb "#d62728" title "(b) two-point rule", \
     "" index 2 using 1:2 with lines lc rgb "#ff7f0e" title "(c) least squares, last 16", \
     "" index 3 using 1:2 with lines lc rgb "#1f77b4" lw 2 title "(d) skewfix"
set title "the last three, close up (checks end at day 180)"
set yrange [-4:4]
plot "bench/trace-calibration.dat" index 1 using 1:2 with lines lc rgb "#d62728" title "(b) two-point rule", \
     "" index 2 using 1:2 with lines lc rgb "#ff7f0e" title "(c) least squares, last 16", \
     "" index 4 using 1:2 with lines lc rgb "#2ca02c" title "(d') skewfix's rate, clock set by each reading", \
     "" index 3 using 1:2 with lines lc rgb "#1f77b4" lw 2 title "(d) skewfix"
unset multiplot
