#!/bin/bash
# Writes the scaling family's table (scaling.md, in parts that each fit a
# screen) and plot (scaling.png) from the data bench/run.sh keeps beside
# them:
#
#   bench/plot_scaling.sh [DIR]     # DIR: where the data are (default: bench/)
#
# DIR/scaling-entries.dat and DIR/scaling-bytes.dat: a line per step, "SIZE",
# the time per unit of setup_nuvra_zip, 7z, bsdtar and unzip, their peak MiB,
# then their time per unit beyond the one-entry run ("NaN" for a tool that
# could not run), behind one line "# scale PERCENT runs N processors N".
# DIR/scaling-base.txt: the one-entry runs, a line per family.
set -euo pipefail
DIR=${1:-$(dirname "$0")}
TOOLS=(setup_nuvra_zip 7z bsdtar unzip)

for family in entries bytes; do
  [ -f "$DIR/scaling-$family.dat" ] || { echo "no $DIR/scaling-$family.dat: run NUVRA_BENCH_CASES=scaling bench/run.sh" >&2; exit 1; }
done
read -r _ _ SCALE _ RUNS _ PROCESSORS < <(grep -m 1 '^# scale' "$DIR/scaling-entries.dat")

# table_part TITLE FIRST_COLUMN WITH_UNIT: one part of the table, the
# columns FIRST_COLUMN to FIRST_COLUMN+3 of both families.
table_part() {
  local title=$1 first=$2 with_unit=$3
  echo "**$title**"
  echo
  if [ "$with_unit" = yes ]; then
    echo "| family | size | unit | setup_nuvra_zip | 7z | bsdtar | unzip |"
    echo "|---|---|---|---|---|---|---|"
  else
    echo "| family | size | setup_nuvra_zip | 7z | bsdtar | unzip |"
    echo "|---|---|---|---|---|---|"
  fi
  for family in entries bytes; do
    local unit="µs per entry"
    [ $family = bytes ] && unit="ms per MB"
    awk -v family=$family -v unit="$unit" -v first="$first" -v with_unit="$with_unit" '
      /^#/ { next }
      {
        row = "| " family " | " $1
        if (with_unit == "yes") row = row " | " unit
        for (c = first; c < first + 4; c++) row = row " | " ($c == "NaN" ? "cannot" : $c)
        print row " |"
      }' "$DIR/scaling-$family.dat"
  done
  echo
}

{
  table_part "Time per unit" 2 yes
  table_part "Time per unit beyond the one-entry run" 10 yes
  table_part "Peak memory, MiB" 6 no
  sed 's/$/  /' "$DIR/scaling-base.txt"
} > "$DIR/scaling.md"

# The steps of a family, as the x axis's ticks, and its range: from the
# first step to the last, with room for the points drawn beside each other.
xtics() { awk '!/^#/ { printf "%s\"%s\" %s", sep, $1, $1; sep = ", " }' "$1"; }
xrange() { awk '!/^#/ { if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
  END { printf "[%g:%g]", min / 1.4, max * 1.4 }' "$1"; }

gnuplot <<GP
set terminal pngcairo size 1400,1000 font ",10" noenhanced
set output "$DIR/scaling.png"
set multiplot layout 2,2 title "Time per unit and peak memory as the work grows (scale ${SCALE}%, medians of ${RUNS} runs, ${PROCESSORS} processors)" font ",12"
tools = "${TOOLS[*]}"
# One marker per tool, filled for the whole run and open for the part beyond
# the one-entry run; each tool's points a little to one side of the step, so
# that equal values stay visible.
array filled[4] = [7, 5, 9, 13]
array open[4] = [6, 4, 8, 12]
shift(x, k) = x * (1.1 ** (k - 2.5))
set logscale x
set grid
set key below horizontal width 2 height 1 samplen 3
set style data linespoints
set pointsize 1.2
set yrange [0:*]
# Room above the highest point, so that no marker sits on the border.
set offsets 0, 0, graph 0.08, 0

set title "Time per entry, packages of tiny entries"
set xrange $(xrange "$DIR/scaling-entries.dat")
set xtics ($(xtics "$DIR/scaling-entries.dat"))
set xlabel "entries in one package"
set ylabel "µs per entry"
plot for [k=1:4] "$DIR/scaling-entries.dat" using (shift(\$1, k)):k+1 \
       title word(tools, k) linecolor k pointtype filled[k], \
     for [k=1:4] "$DIR/scaling-entries.dat" using (shift(\$1, k)):k+9 \
       title word(tools, k)." beyond one entry" linecolor k pointtype open[k] dashtype 2

set title "Peak memory, packages of tiny entries"
set ylabel "peak MiB"
plot for [k=1:4] "$DIR/scaling-entries.dat" using (shift(\$1, k)):k+5 \
       title word(tools, k) linecolor k pointtype filled[k]

set title "Time per MB, packages of 512 KB files"
set xrange $(xrange "$DIR/scaling-bytes.dat")
set xtics ($(xtics "$DIR/scaling-bytes.dat"))
set xlabel "MB in one package"
set ylabel "ms per MB"
plot for [k=1:4] "$DIR/scaling-bytes.dat" using (shift(\$1, k)):k+1 \
       title word(tools, k) linecolor k pointtype filled[k], \
     for [k=1:4] "$DIR/scaling-bytes.dat" using (shift(\$1, k)):k+9 \
       title word(tools, k)." beyond one entry" linecolor k pointtype open[k] dashtype 2

set title "Peak memory, packages of 512 KB files"
set ylabel "peak MiB"
plot for [k=1:4] "$DIR/scaling-bytes.dat" using (shift(\$1, k)):k+5 \
       title word(tools, k) linecolor k pointtype filled[k]
unset multiplot
GP
