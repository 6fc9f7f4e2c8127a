#!/usr/bin/env bash
# Conversion and /health benchmark for mivo-daemon.
#   bench/daemon/run_bench.sh [build-dir]     (default: build)
# Generates a ladder of test images and copies in a frozen corpus of real
# PNGs from Debian packages (bench/daemon/corpus.sh), times whole conversion
# requests (decode, merge, SVG, verification beside the PDF) and their
# resident peaks, renders each returned SVG once with rsvg-convert, converts
# the same images with the peer tracer (@neplex/vectorizer, installed into a
# temporary directory only), re-renders every SVG with librsvg to tell which
# are exact, and loads /health with wrk for 5 seconds. Prints medians,
# ratios and the goals beside them.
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
# The peer's exact setting, the one compared with (see peer.mjs).
exact_setting=stacked-none

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.2f", a / b; else printf "-" }'; }
# Milliseconds one rsvg-convert render of an SVG takes.
rsvg_ms() {
  local start end
  start=$(date +%s%N)
  rsvg-convert --unlimited -o "$work/render.png" "$1"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# Runs the peer in the given settings on one image; prints "label ms bytes exact" lines.
peer() {
  local png="$1" prefix="$2" labels="$3"
  [ "$peer_ok" = 1 ] || return 0
  node "$root/bench/daemon/peer.mjs" "$work/peer" "$png" "$prefix" "$labels" | while read -r label ms size; do
    read -r ok _ < <("$helper" check "$png" "$prefix.$label.svg")
    echo "$label $ms $size $ok"
  done
}

echo "== ladder: our whole request against one rsvg-convert render and the peer's exact setting ($exact_setting)"
printf '%-17s | %8s %8s %8s %7s %10s %9s %5s | %8s %7s | %9s %10s %5s | %7s %7s\n' \
  image req_ms verify_ms pdf_ms peak_MiB svg_bytes pdf_bytes exact rsvg_ms req/rsvg \
  peer_ms peer_bytes exact bytes/x time/x
settings_report=()
declare -A req_rsvg peak_mib bytes_x
not_exact=0
for name in pixel-art-64 flat-art-1024 photo-1024 pixel-art-2048 noisy-photo-2048; do
  png="$work/$name.png"
  read -r req peak _conv verify pdf bytes pdf_bytes exact < <("$helper" ours "$png" "$work/$name.ours.svg")
  # One render of a document this large takes librsvg many minutes.
  r_ms=-
  if [ "$bytes" -le $((64 << 20)) ]; then r_ms=$(rsvg_ms "$work/$name.ours.svg"); fi
  # Every setting on the small images, only the exact one on the large.
  labels=$exact_setting
  case $name in pixel-art-64 | flat-art-1024) labels=poster,cutout-none,stacked-polygon,stacked-none ;; esac
  e_ms=- e_bytes=- e_exact=- exact_labels=
  while read -r label ms size ok; do
    [ "$ok" = yes ] && exact_labels+=" $label"
    if [ "$label" = "$exact_setting" ]; then e_ms=$ms e_bytes=$size e_exact=$ok; fi
  done < <(peer "$png" "$work/$name" "$labels")
  settings_report+=("$name: checked $labels; exact:${exact_labels:- none}")
  req_rsvg[$name]=$(ratio "$req" "$r_ms") peak_mib[$name]=$peak bytes_x[$name]=$(ratio "$bytes" "$e_bytes")
  [ "$exact" = yes ] || not_exact=$((not_exact + 1))
  printf '%-17s | %8s %8s %8s %7s %10s %9s %5s | %8s %7s | %9s %10s %5s | %7s %7s\n' \
    "$name" "$req" "$verify" "$pdf" "$peak" "$bytes" "$pdf_bytes" "$exact" "$r_ms" "$(ratio "$req" "$r_ms")" \
    "$e_ms" "$e_bytes" "$e_exact" "$(ratio "$bytes" "$e_bytes")" "$(ratio "$req" "$e_ms")"
done
echo "bytes/x, time/x: ours divided by the peer's $exact_setting (its whole run against our whole request)"
echo "peer settings re-rendered with librsvg:"
printf '  %s\n' "${settings_report[@]}"

echo "== corpus: real PNGs from Debian packages (bench/daemon/corpus.sh)"
mkdir -p "$work/corpus"
count=$("$root/bench/daemon/corpus.sh" "$work/corpus")
: >"$work/ours.txt"
: >"$work/peer.txt"
for png in "$work/corpus"/*.png; do
  size=$(stat -c %s "$png")
  read -r req _peak _conv _verify _pdf bytes _pdf_bytes exact < <("$helper" ours "$png" "$work/one.svg")
  echo "$req $bytes $size $exact" >>"$work/ours.txt"
  while read -r _label ms pbytes ok; do echo "$ms $pbytes $size $ok" >>"$work/peer.txt"; done \
    < <(peer "$png" "$work/one" "$exact_setting")
done
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
summary() {
  [ -s "$1" ] || { echo "-"; return; }
  awk '{ t += $1; if ($4 == "yes") e++ } END { printf "exact %d of %d, total %.1f s, ", e, NR, t / 1000 }' "$1"
  echo "median SVG/PNG $(awk '{ print $2 / $3 }' "$1" | median)x"
}
echo "$count images"
echo "  ours (whole requests):    $(summary "$work/ours.txt")"
echo "  peer ($exact_setting): $(summary "$work/peer.txt")"
corpus_median=$(awk '{ print $2 / $3 }' "$work/ours.txt" | median)
not_exact=$((not_exact + $(awk '$4 != "yes"' "$work/ours.txt" | wc -l)))

echo "== goals (measured beside each)"
goal() { awk -v v="$2" -v lim="$3" -v what="$1" 'BEGIN { printf "  %-52s %8s  %s\n", what, v, (v != "-" && v + 0 <= lim + 0) ? "met" : "NOT met" }'; }
goal "images not exact, ladder and corpus (0)" "$not_exact" 0
goal "corpus median SVG/PNG (<= 8.0x)" "$corpus_median" 8.0
goal "flat-art-1024 bytes / peer exact bytes (<= 0.35)" "${bytes_x[flat-art-1024]}" 0.35
goal "pixel-art-2048 request / rsvg-convert render (<= 1.5)" "${req_rsvg[pixel-art-2048]}" 1.5
goal "photo-1024 request / rsvg-convert render (<= 1.5)" "${req_rsvg[photo-1024]}" 1.5
goal "pixel-art-2048 peak MiB above idle (<= 400)" "${peak_mib[pixel-art-2048]}" 400

if command -v wrk >/dev/null; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  MIVO_GUI_HOME="$work/home" MIVO_GUI_HTTP_ADDR="127.0.0.1:$port" "$daemon" & daemon_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  echo "wrk against /health (5 s, 4 threads, 16 connections; goal >= 10000 req/s):"
  wrk -t4 -c16 -d5s "http://127.0.0.1:$port/health" | grep -E 'Requests/sec|Latency|requests in'
else
  echo "note: wrk not installed (apt-get install wrk); /health load test skipped"
fi
