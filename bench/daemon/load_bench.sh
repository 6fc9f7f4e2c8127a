#!/usr/bin/env bash
# Load and memory benchmark for mivo-daemon (runs it as its own process on free loopback ports).
#   bench/daemon/load_bench.sh [build-dir]     (default: build)
# Prints /health latency (median, p99) with 1,100 idle connections (over the
# cap), with 200 trickling and 200 idle connections and while 16 conversions
# run, peak resident memory per image, and resident memory after 2 and after
# 20 conversions.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
ulimit -n 4096
exec "$build/bin/mivo-bench-load" "$build/bin/mivo-daemon"
