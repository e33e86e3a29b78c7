#!/usr/bin/env bash
# What a station costs, measured by hand against the simulated unit (not a test):
#   scripts/bench-station.sh BUILD_DIR [UNITS]
# 1. UNITS units (default 200) in a row through one station, each with its serial number and an
#    upload; every stored image must equal the one sent; the station's resident memory is shown
#    after unit 10 and after the last.
# 2. The station's processor time while it waits: for a device that is not there, and on a fixed
#    line where nobody answers (a probe a second), each over 20 seconds.
set -euo pipefail
build=$(cd "$1" && pwd)
units=${2:-200}
cli=$build/cli/flash-loader-cli
sim=$build/sim/flash-unit-sim
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Waits until FILE holds a line matching PATTERN (up to SECONDS).
wait_for() {
    local file=$1 pattern=$2 limit=$3 t=0
    until grep -q -- "$pattern" "$file" 2>/dev/null; do
        sleep 0.2
        t=$((t + 1))
        [ "$t" -lt $((limit * 5)) ] || { echo "timed out waiting for '$pattern' in $file" >&2; return 1; }
    done
}
# Processor use of PID over SECONDS, in per cent of one core.
idle_cpu() {
    local pid=$1 seconds=$2 hz before after
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / hz / s}'
}

head -c 4096 /dev/urandom >"$work/img.bin"
printf '_QC "SN?"\n_TC "LOADR^M"\n_LF img.bin\n_LA 0x100\n_LV v1\n_LD\n' >"$work/flash.sld"
mkdir "$work/out"

echo "1. $units units in a row"
"$sim" --units "$units" --leave-after-upload 100 --come-back-after 200 --program-ms 20 \
    --serial 'SN?=SN0001' --link "$work/tty" --out "$work/out" >"$work/sim.txt" 2>&1 &
pids+=($!)
(cd "$work" && FLASHLOADER_CLOCK_SCALE=0.05 exec "$cli" --station --port "$work/tty" \
    --log "$work/station.jsonl" flash.sld >"$work/station.txt" 2>&1) &
station=$!
pids+=($station)
start=$(date +%s)
wait_for "$work/sim.txt" '^unit 10 left' 120
wait_for "$work/station.txt" 'unit 10 left' 30
rss10=$(rss_kib "$station")
wait_for "$work/sim.txt" "^unit $units left" $((units * 10))
wait_for "$work/station.txt" "unit $units left" 30
rssLast=$(rss_kib "$station")
seconds=$(($(date +%s) - start))
echo "   resident memory: ${rss10} KiB after unit 10, ${rssLast} KiB after unit $units ($seconds s)"

echo "2. idle: the device is not there"
sleep 2
echo "   processor: $(idle_cpu "$station" 20) % of a core over 20 s"
kill -INT "$station"
status=0
wait "$station" || status=$?
echo "   station ended with status $status: $(tail -n 1 "$work/station.txt")"

bad=0
for n in $(seq 1 "$units"); do
    cmp -s "$work/img.bin" "$(printf '%s/out/image-%03d.bin' "$work" "$n")" || bad=$((bad + 1))
done
serials=$(grep -c '"event":"reply".*"kept":"SN[0-9]*"' "$work/station.jsonl" || true)
echo "   images: $((units - bad)) of $units byte-identical; $serials replies with a serial number recorded"

echo "3. idle: a fixed line where nobody answers (a probe a second)"
"$sim" --fixed-line --appear-after 3600000 --link "$work/fixed" >"$work/sim2.txt" 2>&1 &
pids+=($!)
wait_for "$work/sim2.txt" '^/dev/' 10
(cd "$work" && exec "$cli" --station --port "$work/fixed" flash.sld >"$work/station2.txt" 2>&1) &
station2=$!
pids+=($station2)
sleep 3
echo "   processor: $(idle_cpu "$station2" 20) % of a core over 20 s; resident memory $(rss_kib "$station2") KiB"
kill -INT "$station2"
wait "$station2" || true
[ "$bad" -eq 0 ]
