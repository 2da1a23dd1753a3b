#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its seed corpus. Any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VELTO_FUZZ_SECONDS:-60}
cmake --preset fuzz -G Ninja >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target velto_fuzzers
shopt -s nullglob
targets=(build/fuzz/fuzzers/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets yet"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As many targets at once as there are cores: each one runs for a fixed time,
# so running them side by side keeps the step short on a big machine and no
# longer than before on a small one.
jobs=$(nproc)
run_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$work/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/$name/"
  (cd "$work" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1)
}
pids=()
names=()
failed=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "-- $(basename "$target") for ${seconds}s"
  run_one "$target" &
  pids+=($!)
  names+=("$(basename "$target")")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "-- ${names[$i]}: $(grep -E '^stat::number_of_executed_units' "$work/${names[$i]}.log" || echo done)"
  else
    echo "-- ${names[$i]} FAILED:"
    tail -n 60 "$work/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
