#!/bin/sh
# Regenerates the pass's IR fixtures: each kernel of shapes/ is rewritten and compiled by clang 14
# with the vokcu-cbs plugin, which saves its block function as the pass receives it (inlined and
# optimised, not yet transformed); the kernel's CHECK lines go along as comments for FileCheck.
#   tests/cbs/make_fixtures.sh <build directory of the host-clang preset>
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
plugin="$build/emulator/cbs/libvokcu_cbs.so"
chevron="$build/emulator/tools/vokcu_chevron"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/fixtures"
make_one() {  # source name defines
  "$chevron" "$1" "$work/$2.cpp"
  VOKCU_CBS_SAVE="$work/$2.ll" clang++-14 -O2 -std=c++17 $3 -fpass-plugin="$plugin" -DVOKCUEMU_CBS=1 \
    -I"$root/emulator/include" -I"$root/emulator/cuda" -c "$work/$2.cpp" -o "$work/$2.o"
  { sed -n 's#^// \(CHECK\|IR\|CHECKED\)#; \1#p' "$1"; grep -v '^source_filename\|^; ModuleID' "$work/$2.ll"; } > "$here/fixtures/$2.ll"
}
for src in "$here"/shapes/*.cu; do
  name=$(basename "$src" .cu)
  make_one "$src" "$name" -DNDEBUG
done
# A checked build: the loops verify that the live threads leave each region alike.
make_one "$here/shapes/counting_barriers.cu" counting_barriers_checked ""
