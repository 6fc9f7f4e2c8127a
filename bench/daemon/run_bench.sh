#!/usr/bin/env bash
# Conversion and /health benchmark for mivo-daemon.
#   bench/daemon/run_bench.sh [build-dir]     (default: build)
# Generates the test images, times our conversion stages, converts the same
# images with the peer tracer (@neplex/vectorizer, installed into a temporary
# directory only), re-renders every SVG with librsvg to tell which are exact,
# and loads /health with wrk for 5 seconds. Prints medians and ratios.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
helper="$build/bin/mivo-bench-convert"
daemon="$build/bin/mivo-daemon"
work="$(mktemp -d)"
trap 'kill "${daemon_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

"$helper" generate "$work"
peer_ok=0
if npm install --silent --no-audit --no-fund --prefix "$work/peer" @neplex/vectorizer >/dev/null 2>&1; then
  peer_ok=1
else
  echo "note: @neplex/vectorizer could not be installed; peer columns left empty"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

printf '%-18s | %9s %9s %9s %11s %5s | %9s %11s %5s | %9s %11s %5s | %7s %7s\n' \
  image conv_ms verify_ms pdf_ms svg_bytes exact poster_ms poster_bytes exact exact_ms exact_bytes exact \
  bytes/x time/x
for name in pixel-art-64 flat-art-1024 noisy-photo-2048; do
  png="$work/$name.png"
  read -r conv verify pdf bytes exact < <("$helper" ours "$png" "$work/$name.ours.svg")
  p_ms=- p_bytes=- p_exact=- e_ms=- e_bytes=- e_exact=-
  if [ "$peer_ok" = 1 ]; then
    while read -r label ms size; do
      read -r ok _ < <("$helper" check "$png" "$work/$name.$label.svg")
      if [ "$label" = poster ]; then p_ms=$ms p_bytes=$size p_exact=$ok; else e_ms=$ms e_bytes=$size e_exact=$ok; fi
    done < <(node "$root/bench/daemon/peer.mjs" "$work/peer" "$png" "$work/$name")
  fi
  printf '%-18s | %9s %9s %9s %11s %5s | %9s %11s %5s | %9s %11s %5s | %7s %7s\n' \
    "$name" "$conv" "$verify" "$pdf" "$bytes" "$exact" "$p_ms" "$p_bytes" "$p_exact" "$e_ms" "$e_bytes" "$e_exact" \
    "$(ratio "$bytes" "$e_bytes")" "$(ratio "$conv" "$e_ms")"
done
echo "bytes/x, time/x: ours divided by the peer's exact settings (goals: bytes <= 0.5 on pixel art, <= 1 otherwise; time <= 1)"

if command -v wrk >/dev/null; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  MIVO_GUI_HOME="$work/home" MIVO_GUI_HTTP_ADDR="127.0.0.1:$port" "$daemon" & daemon_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  echo "wrk against /health (5 s, 4 threads, 16 connections; goal >= 10000 req/s):"
  wrk -t4 -c16 -d5s "http://127.0.0.1:$port/health" | grep -E 'Requests/sec|Latency|requests in'
else
  echo "note: wrk not installed (apt-get install wrk); /health load test skipped"
fi
