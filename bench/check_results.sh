#!/bin/sh
# Results-unchanged check: the outputs of the working tree equal those of a
# base version for every protocol on the benchmark inputs (timing lines aside;
# record order and the order of NAM lines within a record aside, which the
# format leaves free), and the best-NAM fraction does not drop by more than one
# percentage point.
#   bench/check_results.sh [base-revision]     (default: commit 2df682f, which every
#   clone has)
set -eu
base=${1:-2df682f}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
data=$root/bench/data
# A directory of its own: bench/data may be shared with other checks running
# at the same time.
mkdir -p "$data"
work=$(mktemp -d "$data/check.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -f "$data/kleb_ref.fa" ] || { cmake -S . -B build-bench -DKELVANE_TESTS=OFF -DKELVANE_BENCHMARKS=ON >/dev/null &&
    cmake --build build-bench -j "$(nproc)" --target simulate >/dev/null && bench/make_data.sh "$root/build-bench/bench/simulate" >/dev/null; }

# The base version, built once per revision in its own worktree.
rev=$(git rev-parse "$base")
base_dir=$data/base-$rev
if [ ! -x "$base_dir/build/kelvane" ]; then
    rm -rf "$base_dir"
    git worktree add --detach "$base_dir" "$rev" >/dev/null 2>&1
    cmake -S "$base_dir" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCHMARKS=ON >/dev/null
    cmake --build "$base_dir/build" -j "$(nproc)" >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null

head -n 2000 "$data/kleb_long.fa" | awk '/^>/ {n++} n <= 40' >"$work/long.fa"
awk '/^>/ {n++} n <= 5000' "$data/kleb_short.fa" >"$work/short.fa"

# Every NAM line prefixed by its record's header, all lines sorted: equal
# output for equal records, whatever the order of records and NAM lines.
normalise() {
    awk '/^>/ { h = $0; print h; next } { print h "\t" $0 }' "$1" | LC_ALL=C sort
}

status=0
check() {
    name=$1
    shift
    for q in long short; do
        for side in base new; do
            if [ "$side" = base ]; then bin=$base_dir/build/kelvane; else bin=$root/build-bench/kelvane; fi
            "$bin" -t 3 "$@" -o "$work/$side.tsv" "$data/kleb_ref.fa" "$work/$q.fa" >/dev/null 2>"$work/$side.err" || true
            normalise "$work/$side.tsv" >"$work/$side.norm"
        done
        if cmp -s "$work/base.norm" "$work/new.norm"; then
            echo "same     $name ($q reads)"
        else
            echo "DIFFERS  $name ($q reads)"
            status=1
        fi
    done
}
check randstrobes-n2
check randstrobes-n3 -n 3
check randstrobes-n4 -n 4
check kmers -c kmers
check minstrobes -c minstrobes
check mixedminstrobes -c mixedminstrobes
check hybridstrobes-n2 -c hybridstrobes
check hybridstrobes-n3 -c hybridstrobes -n 3
check mixedhybridstrobes -c mixedhybridstrobes
check mixedrandstrobes-n2 -c mixedrandstrobes
check mixedrandstrobes-n3 -c mixedrandstrobes -n 3
check altstrobes -c altstrobes
check altstrobes-n4 -c altstrobes -n 4
check multistrobes -c multistrobes
check unique -u
check score-order -S -L 5

q_base=$("$base_dir/build/bench/quality" kelvane -t "$(nproc)" "$data/kleb_ref.fa" "$data/kleb_long.fa")
q_new=$("$root/build-bench/bench/quality" kelvane -t "$(nproc)" "$data/kleb_ref.fa" "$data/kleb_long.fa")
echo "best-NAM fraction: base $q_base, new $q_new"
if awk -v a="$q_base" -v b="$q_new" 'BEGIN {exit !(b < a - 0.01)}'; then
    echo "FAIL: the best-NAM fraction dropped by more than one percentage point"
    status=1
fi
[ "$status" -eq 0 ] && echo "results unchanged"
exit "$status"
