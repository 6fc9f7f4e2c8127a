#!/usr/bin/env bash
# Copies the benchmark's frozen corpus of real PNGs into <dir>:
#   bench/daemon/corpus.sh <dir>
# The PNGs come from the Debian packages pinned below (icons and
# documentation images), fetched with `apt-get download` and unpacked with
# `dpkg-deb -x` into a temporary directory; each package contributes the
# PNGs under the paths given, images above one megapixel left out so the
# peer's runs stay short. Nothing of it is committed. Prints the count.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
debs="$(mktemp -d)"
trap 'rm -rf "$debs"' EXIT

# package=version  paths under the unpacked tree
corpus=(
  "tango-icon-theme=0.8.90-11 usr/share/icons/Tango/32x32/apps"
  "libgtk-3-doc=3.24.38-2~deb12u3 usr/share/gtk-doc/html/gtk3"
  "graphviz-doc=2.42.2-7+deb12u1 usr/share/doc/graphviz/html"
)
for entry in "${corpus[@]}"; do
  read -r package path <<<"$entry"
  name="${package%%=*}"
  if ! (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1); then
    echo "note: $package cannot be downloaded; its images are left out" >&2
    continue
  fi
  dpkg-deb -x "$debs/${name}"_*.deb "$debs/$name"
  find "$debs/$name/$path" -name '*.png' -type f | sort | while read -r png; do
    python3 - "$png" <<'PY' || continue
import struct, sys
head = open(sys.argv[1], 'rb').read(24)
width, height = struct.unpack('>II', head[16:24])
sys.exit(0 if head[:8] == b'\x89PNG\r\n\x1a\n' and width * height <= 1 << 20 else 1)
PY
    cp "$png" "$dir/$name--$(basename "$png")"
  done
done
find "$dir" -name '*.png' | wc -l
