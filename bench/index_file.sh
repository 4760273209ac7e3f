#!/bin/sh
# Loading an index file against building the index, side by side: the same
# reference indexed with -i from the FASTA file and from its index file
# (written once with -d), alternately, repetitions times each; then the file's
# size against the size of the index in memory, and the mapping of a read set
# with either, which must give the same records.
#   bench/index_file.sh [build-dir] [reference] [reads] [repetitions] [threads]
# The 200 Mb reference needs many GB: run it under the shared memory lock,
#   flock /tmp/kelvane-bigmem.lock bench/index_file.sh build bench/data/syn200.fa
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ref=${2:-$root/bench/data/syn200.fa}
reads=${3:-}
reps=${4:-3}
threads=${5:-3}
work=${TMPDIR:-/tmp}/kelvane-index-file-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
kvi=$work/ref.kvi
timed() {  # label, then the command; prints "label wall_s peak_rss_mb"
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    set -- $(cat "$work/time")
    echo "$label $1 $(($2 / 1024))"
}
timed write_index_file "$build/kelvane" -t "$threads" -d "$kvi" "$ref"
grep "Total size" "$work/log"
for r in $(seq 1 "$reps"); do
    timed build_from_fasta "$build/kelvane" -t "$threads" -i "$ref"
    timed load_index_file "$build/kelvane" -t "$threads" -i "$kvi"
done | tee "$work/times"
awk '{ s[$1] = s[$1] " " $2 } END { for (k in s) print k ":" s[k] }' "$work/times" | sort
awk '$1 == "build_from_fasta" { b[++nb] = $2 } $1 == "load_index_file" { l[++nl] = $2 }
     END { for (i = 1; i <= nb; i++) printf "pair %d: load/build %.3f\n", i, l[i] / b[i] }' "$work/times"
echo "index file: $(stat -c %s "$kvi") bytes"
if [ -n "$reads" ]; then
    timed map_with_fasta "$build/kelvane" -t "$threads" -o "$work/a.tsv" "$ref" "$reads"
    timed map_with_index_file "$build/kelvane" -t "$threads" -o "$work/b.tsv" "$kvi" "$reads"
    cmp "$work/a.tsv" "$work/b.tsv" && echo "same records with the FASTA file and the index file"
fi
