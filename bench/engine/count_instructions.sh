#!/usr/bin/env bash
# Instructions per block of the engine benchmark's workloads, counted by
# callgrind: deterministic, so a change of a few instructions shows even on a
# loaded machine where times do not.
#
# Usage: bench/engine/count_instructions.sh [-b build-dir] [-n blocks] [-a]
#                                           [frames/events ...]
#   -b  build directory (default build/ci)
#   -n  measured blocks per run (default 200)
#   -a  also write callgrind_annotate's inclusive report of each engine run
#       to <build>/callgrind/<mode>-<frames>-<events>.txt
#   default sizes: 512/0 512/16 512/256 4096/0
#
# Each run counts only inside velto_measured_blocks (setup and warm-up blocks
# excluded) and divides by the number of blocks.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci
blocks=200
annotate=0
while getopts "b:n:a" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) blocks=$OPTARG ;;
    a) annotate=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(512/0 512/16 512/256 4096/0)
runner=$build/bench/engine/velto_engine_blocks
if [ ! -x "$runner" ]; then
  echo "count_instructions: $runner not built" >&2
  exit 2
fi
out=$build/callgrind
mkdir -p "$out"
modes=(plain floor batched one-by-one reference)

printf '%-10s %6s %6s %14s\n' mode frames events instr/block
for size in "${sizes[@]}"; do
  frames=${size%/*}
  events=${size#*/}
  for mode in "${modes[@]}"; do
    file=$out/$mode-$frames-$events.out
    valgrind --tool=callgrind --callgrind-out-file="$file" \
      --toggle-collect=velto_measured_blocks "$runner" "$mode" "$frames" "$events" "$blocks" \
      >/dev/null 2>"$file.log" || {
      echo "count_instructions: $mode $size failed (see $file.log)" >&2
      exit 1
    }
    total=$(sed -n 's/^summary: *//p' "$file")
    awk -v m="$mode" -v f="$frames" -v e="$events" -v t="$total" -v n="$blocks" \
      'BEGIN { printf "%-10s %6s %6s %14.1f\n", m, f, e, t / n }'
    if [ $annotate -eq 1 ] && [ "$mode" != plain ] && [ "$mode" != floor ]; then
      callgrind_annotate --inclusive=yes "$file" >"$out/$mode-$frames-$events.txt" 2>/dev/null
    fi
  done
done
