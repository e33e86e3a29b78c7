#!/usr/bin/env bash
# What the window's station view costs, measured by hand against the simulated unit (not a test):
#   scripts/bench-station-window.sh BUILD_DIR [UNITS]
# 1. UNITS units (default 200) through four ports of one `flash-loader --station` (offscreen),
#    each with its serial number and an upload; the window's resident memory is shown after
#    unit 10 and after the last; every stored image must equal the one sent. The runs' waits
#    last a fifth of their time (FLASHLOADER_CLOCK_SCALE=0.2: at 0.05, four runs at once on a
#    loaded machine may miss the unit's prompt after an upload).
# 2. The window's processor time while eight ports wait on fixed lines where nobody answers (a
#    probe a second each), over 20 seconds.
set -euo pipefail
build=$(cd "$1" && pwd)
units=${2:-200}
window=$build/app/flash-loader
sim=$build/sim/flash-unit-sim
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
results() {
    if [ -f "$work/station.jsonl" ]; then grep -c '"event":"result"' "$work/station.jsonl" || true; else echo 0; fi
}
# Waits until the record holds N results (up to SECONDS).
wait_results() {
    local n=$1 limit=$2 t=0
    until [ "$(results)" -ge "$n" ]; do
        sleep 0.2
        t=$((t + 1))
        [ "$t" -lt $((limit * 5)) ] || { echo "timed out waiting for $n results" >&2; return 1; }
    done
}
idle_cpu() {
    local pid=$1 seconds=$2 hz before after
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / hz / s}'
}
# The station's remembered choice: its record file.
remember_record() {
    mkdir -p "$work/config/Flash Loader"
    printf '[station]\nrecord=%s\n' "$1" >"$work/config/Flash Loader/station.ini"
}

head -c 4096 /dev/urandom >"$work/img.bin"
printf '_QC "SN?"\n_TC "LOADR^M"\n_LF img.bin\n_LA 0x100\n_LV v1\n_LD\n' >"$work/flash.sld"

echo "1. $units units through 4 ports"
per=$(((units + 3) / 4))
ports=()
for i in 0 1 2 3; do
    mkdir "$work/out$i"
    "$sim" --units "$per" --leave-after-upload 100 --come-back-after 200 --program-ms 20 \
        --serial 'SN?=SN0001' --link "$work/tty$i" --out "$work/out$i" >"$work/sim$i.txt" 2>&1 &
    pids+=($!)
    ports+=(--port "$work/tty$i")
done
remember_record "$work/station.jsonl"
(cd "$work" && FLASHLOADER_CLOCK_SCALE=0.2 exec "$window" --station "${ports[@]}" flash.sld \
    >"$work/window.txt" 2>&1) &
station=$!
pids+=($station)
start=$(date +%s)
wait_results 10 120
rss10=$(rss_kib "$station")
wait_results $((per * 4)) $((units * 10))
sleep 1
rssLast=$(rss_kib "$station")
echo "   resident memory: ${rss10} KiB after unit 10, ${rssLast} KiB after unit $((per * 4)) ($(($(date +%s) - start)) s)"
bad=0
for i in 0 1 2 3; do
    for n in $(seq 1 "$per"); do
        cmp -s "$work/img.bin" "$(printf '%s/out%d/image-%03d.bin' "$work" "$i" "$n")" || bad=$((bad + 1))
    done
done
echo "   images: $((per * 4 - bad)) of $((per * 4)) byte-identical; $(grep -c '"result":"ok"' "$work/station.jsonl") ok"
grep '"event":"result"' "$work/station.jsonl" | grep -v '"result":"ok"' | sed 's/^/   not ok: /' || true
kill "$station"
wait "$station" 2>/dev/null || true

echo "2. idle: 8 fixed lines where nobody answers (a probe a second each)"
ports=()
for i in 0 1 2 3 4 5 6 7; do
    "$sim" --fixed-line --appear-after 3600000 --link "$work/fixed$i" >"$work/fsim$i.txt" 2>&1 &
    pids+=($!)
    ports+=(--port "$work/fixed$i")
done
sleep 1
remember_record ""
(cd "$work" && exec "$window" --station "${ports[@]}" flash.sld >"$work/window2.txt" 2>&1) &
station2=$!
pids+=($station2)
sleep 4
echo "   processor: $(idle_cpu "$station2" 20) % of a core over 20 s; resident memory $(rss_kib "$station2") KiB"
kill "$station2"
wait "$station2" 2>/dev/null || true
[ "$bad" -eq 0 ]
