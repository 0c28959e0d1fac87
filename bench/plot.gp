# The clock's error over a simulated year, carried drift and relative steps
# against plain absolute settings. Called by bench/plot.sh with the traces.
set terminal pngcairo size 1200,1000 font "DejaVu Sans,10"
set output "bench/accuracy.png"
set multiplot layout 3,2 title "Clock error over a year of corrections (clock minus true time)"
set grid
set xlabel "day"
set ylabel "error (s)"
set key top right
files = "bench/trace-1.dat bench/trace-2.dat bench/trace-3.dat"
titles = "'1.3 s/day, daily' '0.3 s/day, three runs a day' '17.3 s/day, weekly'"
do for [i=1:3] {
  set title word(titles, i) . ": skewfix"
  plot word(files, i) using 1:2 with lines lw 1 lc rgb "#1f77b4" title "carried drift, relative step"
  set title word(titles, i) . ": plain absolute setting"
  plot word(files, i) using 1:3 with lines lw 1 lc rgb "#d62728" title "reference reset every run"
}
unset multiplot
