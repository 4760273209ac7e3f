#!/bin/sh
# Load check: two million short reads with 15 threads and with one thread
# give the same output, and memory stays bounded by one chunk of reads.
#   bench/load.sh [build-dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data
work=$data/load
mkdir -p "$work"
[ -f "$data/kleb_ref.fa" ] || { echo "run bench/run.sh (or bench/make_data.sh) first" >&2; exit 1; }
sim=$root/build-bench/bench/simulate
[ -x "$sim" ] || { cmake -S "$root" -B "$root/build-bench" -DKELVANE_TESTS=OFF -DKELVANE_BENCHMARKS=ON >/dev/null &&
    cmake --build "$root/build-bench" --target simulate >/dev/null; }
[ -f "$work/short2m.fa" ] || "$sim" short "$data/kleb_other.fa" "$work/short2m.fa" 2000000 150 0.01 31
for t in 15 1; do
    /usr/bin/time -f "%e %M" -o "$work/time_t$t.txt" "$build/kelvane" -t "$t" -o "$work/out_t$t.tsv" \
        "$data/kleb_ref.fa" "$work/short2m.fa" >"$work/log_t$t.txt"
    set -- $(cat "$work/time_t$t.txt")
    echo "-t $t: wall $1 s, peak RSS $(($2 / 1024)) MB, $(grep -c 'Mapping chunk' "$work/log_t$t.txt") chunks"
done
reads_mb=$(($(stat -c %s "$work/short2m.fa") / 1000000))
echo "query file: $reads_mb MB for 2000000 reads (4 chunks of at most 500000)"
if cmp -s "$work/out_t15.tsv" "$work/out_t1.tsv"; then
    echo "same output with 15 threads and with 1 thread"
else
    echo "FAIL: the outputs differ"
    exit 1
fi
