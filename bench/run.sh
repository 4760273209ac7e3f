#!/bin/sh
# The benchmark suite, one command:  bench/run.sh [repetitions]
# Installs the peer (minimap2) and tools when missing, builds, rebuilds the
# data (bench/data, never committed), runs Kelvane and minimap2 pair by pair and
# writes bench/results.md.
set -eu
reps=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
need=""
for p in minimap2 libbenchmark-dev time xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $need
fi
./scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
bench/make_data.sh "$root/build-bench/bench/simulate" >/dev/null
exec bench/measure.sh "$root/build-bench" "$reps"
