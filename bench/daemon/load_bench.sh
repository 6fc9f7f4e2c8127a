#!/usr/bin/env bash
# Load and memory benchmark for mivo-daemon (runs it as its own process on free loopback ports).
#   bench/daemon/load_bench.sh [build-dir] [section...]     (default: build, every section)
# Prints /health latency (median, p99) with 1,100 idle connections (over the
# cap), with 200 trickling and 200 idle connections and while conversions run,
# peak resident memory (the daemon and its conversion workers together) per
# image, for 16 mixed conversions, for eight 64 MiB bodies at once and for a
# client that never reads its replies, resident memory after 2 and after 20 conversions, 8 noise
# conversions at once against one after another, 1 to 16 clients per kind of
# image, and the latency of small real icons (32 to 64 pixels, taken from
# /usr/share) sent alone.
# Sections: cap health peaks large mix uploads steady parallel clients icons unread
# (MIVO_BENCH_BASELINE=<another mivo-daemon> times section large on it too, for a ratio).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
icons="$(mktemp -d)"
trap 'rm -rf "$icons"' EXIT
python3 - "$icons" <<'PY'
import glob, shutil, struct, sys
found = 0
for path in sorted(glob.glob('/usr/share/**/*.png', recursive=True)):
    try:
        head = open(path, 'rb').read(24)
    except OSError:
        continue
    if head[:8] != b'\x89PNG\r\n\x1a\n' or len(head) < 24:
        continue
    width, height = struct.unpack('>II', head[16:24])
    if 32 <= width <= 64 and 32 <= height <= 64:
        shutil.copy(path, f'{sys.argv[1]}/{found}.png')
        found += 1
        if found == 40:
            break
PY
ulimit -n 4096
"$build/bin/mivo-bench-load" "$build/bin/mivo-daemon" "$icons" "$@"
