#!/bin/sh
# Runs the measurements of the suite and writes bench/results.md.
#   bench/measure.sh <build-dir> <repetitions>
set -eu
build=$1
reps=$2
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/bench/data
# A directory of its own: bench/data may be shared with other runs.
work=$(mktemp -d "$data/runs.XXXXXX")
trap 'rm -rf "$work"' EXIT
kel=$build/kelvane
cores=$(nproc)
out=$root/bench/results.md

# time_runs <label> <command...>: runs the command $reps times, appends
# "label wall_seconds peak_kb" lines to $work/times.
time_runs() {
    label=$1
    shift
    i=0
    while [ "$i" -lt "$reps" ]; do
        /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"
        echo "$label $(cat "$work/t.txt")" >>"$work/times"
        # the mapping phase alone, from Kelvane's own timing line, or from
        # minimap2's log: its whole run less the time when its index was ready
        m=$(awk '/^Total time mapping: / {print $4}' "$work/stdout.txt")
        [ -n "$m" ] || m=$(awk '/^\[M::mm_idx_stat::/ {split($1, a, "::"); split(a[3], b, "*"); ready = b[1]}
            /^\[M::worker_pipeline::/ {mapped = 1}
            /^\[M::main\] Real time: / {total = $4}
            END {if (mapped && ready != "" && total != "") print total - ready}' "$work/stderr.txt")
        [ -n "$m" ] && echo "${label}_mapping $m 0" >>"$work/times"
        i=$((i + 1))
    done
}

# stats <label> <field 2|3>: "min median max" of a label's values.
stats() {
    grep "^$1 " "$work/times" | awk -v f="$2" '{print $f}' | sort -g |
        awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.3g / %.3g / %.3g", v[1], m, v[NR]}'
}
median() {
    grep "^$1 " "$work/times" | awk -v f="$2" '{print $f}' | sort -g |
        awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
# megabytes (of 1000000 bytes) of a byte count
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1000000}'; }
# per_seed <file bytes> <index run output>: bytes per seed, the seeds counted
# from the flat-vector size line (24 bytes a seed, whole megabytes)
per_seed() {
    awk -v b="$1" '/Total size of flat mers-vector/ {n = $(NF-1) * 1000000 / 24} END {printf "%.1f", (n > 0) ? b / n : 0}' "$2"
}
# size lines of an index run: flat + table bytes
index_bytes() {
    awk '/Total size of flat mers-vector|Total size of hash table index/ {s += $(NF-1)} END {print s * 1000000}' "$1"
}

rm -f "$work/times"
long=$data/kleb_long.fa
short=$data/kleb_short200k.fa
ref=$data/kleb_ref.fa
n_long=$(grep -c '>' "$long")
n_short=$(grep -c '>' "$short")
n_syn200=$(grep -c '>' "$data/syn200_long.fa")
# Runs that need more than a few GB wait for this lock, which other big jobs
# on the same machine take too.
biglock=${KELVANE_BIGMEM_LOCK:-/tmp/kelvane-bigmem.lock}

# Mapping, Klebsiella, 3 threads, and thread scaling.
for t in 1 3 8 "$cores"; do
    time_runs "kel_long_t$t" "$kel" -t "$t" -o "$work/kel_long.tsv" "$ref" "$long"
    time_runs "mm2_long_t$t" minimap2 -x map-ont -t "$t" -o "$work/mm2_long.paf" "$ref" "$long"
done
# Chains: the long reads with --chain, against minimap2's mappings above.
time_runs kel_chain_long_t3 "$kel" --chain -t 3 -o "$work/kel_chain_long.paf" "$ref" "$long"
"$kel" -i "$ref" >"$work/kleb_index.txt"
# The index files of the Klebsiella genome, Kelvane's and minimap2's.
"$kel" -d "$work/kleb.kvi" "$ref" >/dev/null
minimap2 -x map-ont -d "$work/kleb.mmi" "$ref" 2>/dev/null
kleb_kvi=$(stat -c %s "$work/kleb.kvi")
kleb_mmi=$(stat -c %s "$work/kleb.mmi")
rm -f "$work/kleb.kvi" "$work/kleb.mmi"
time_runs kel_short_t3 "$kel" -t 3 -o "$work/kel_short.tsv" "$ref" "$short"
time_runs mm2_short_t3 minimap2 -x sr -t 3 -o "$work/mm2_short.paf" "$ref" "$short"

# The repeat worst case: every seed of half the queries has 999 hits.
time_runs kel_repeat_t1 "$kel" -t 1 -o "$work/kel_repeat.tsv" "$data/repeat_ref.fa" "$data/repeat_queries.fa"
time_runs mm2_repeat_t1 minimap2 -x map-ont -t 1 -o "$work/mm2_repeat.paf" "$data/repeat_ref.fa" "$data/repeat_queries.fa"

# Synthetic genomes, 3 threads, under the memory lock: the index build alone,
# then the long reads of the 200 Mb genome mapped (the whole run).
exec 9>"$biglock"
flock 9
for g in syn50 syn200; do
    time_runs "kel_index_$g" "$kel" -t 3 -i "$data/$g.fa"
    cp "$work/stdout.txt" "$work/${g}_index.txt"
    time_runs "mm2_index_$g" minimap2 -x map-ont -t 3 -d "$work/$g.mmi" "$data/$g.fa"
done
rm -f "$work"/syn50.mmi
time_runs kel_syn200_map_t3 "$kel" -t 3 -o "$work/kel_syn200.tsv" "$data/syn200.fa" "$data/syn200_long.fa"
time_runs mm2_syn200_map_t3 minimap2 -x map-ont -t 3 -o "$work/mm2_syn200.paf" "$data/syn200.fa" "$data/syn200_long.fa"
rm -f "$work/kel_syn200.tsv" "$work/mm2_syn200.paf"
# The same reads mapped by each program from its own index file, written
# first (minimap2's is the .mmi of its index build above); then the load of
# Kelvane's file against the build from the FASTA file.
"$kel" -t 3 -d "$work/syn200.kvi" "$data/syn200.fa" >/dev/null
syn200_kvi=$(stat -c %s "$work/syn200.kvi")
syn200_mmi=$(stat -c %s "$work/syn200.mmi")
time_runs kel_syn200_file_t3 "$kel" -t 3 -o "$work/kel_syn200.tsv" "$work/syn200.kvi" "$data/syn200_long.fa"
time_runs mm2_syn200_file_t3 minimap2 -x map-ont -t 3 -o "$work/mm2_syn200.paf" "$work/syn200.mmi" "$data/syn200_long.fa"
rm -f "$work/kel_syn200.tsv" "$work/mm2_syn200.paf" "$work/syn200.mmi"
time_runs kel_load_syn200 "$kel" -t 3 -i "$work/syn200.kvi"
rm -f "$work/syn200.kvi"
flock -u 9
exec 9>&-

# Match quality.
q_kel=$("$build/bench/quality" kelvane -t "$cores" "$ref" "$long")
minimap2 -x map-ont -t "$cores" -o "$work/mm2_long.paf" "$ref" "$long" 2>/dev/null
q_mm2=$("$build/bench/quality" paf "$long" "$work/mm2_long.paf")
# The primary chain: long reads, and short reads on the genome they come
# from (the truth of the short reads is a position on that genome).
other=$data/kleb_other.fa
"$kel" --chain -t "$cores" -o "$work/kel_chain_long.paf" "$ref" "$long" >/dev/null 2>&1
q_chain=$("$build/bench/quality" paf "$long" "$work/kel_chain_long.paf")
w_chain=$("$build/bench/quality" mapq "$long" "$work/kel_chain_long.paf" 10 | cut -d' ' -f1)
w_mm2=$("$build/bench/quality" mapq "$long" "$work/mm2_long.paf" 10 | cut -d' ' -f1)
"$kel" --chain -t "$cores" -o "$work/kel_chain_short.paf" "$other" "$short" >/dev/null 2>&1
minimap2 -x sr -t "$cores" -o "$work/mm2_short_other.paf" "$other" "$short" 2>/dev/null
q_chain_short=$("$build/bench/quality" paf "$short" "$work/kel_chain_short.paf")
q_mm2_short=$("$build/bench/quality" paf "$short" "$work/mm2_short_other.paf")
w_chain_short=$("$build/bench/quality" mapq "$short" "$work/kel_chain_short.paf" 10 | cut -d' ' -f1)
w_mm2_short=$("$build/bench/quality" mapq "$short" "$work/mm2_short_other.paf" 10 | cut -d' ' -f1)

# Micro-benchmarks.
"$build/bench/micro" --benchmark_min_time=0.2 --benchmark_format=console >"$work/micro.txt" 2>/dev/null || true

chunk_bytes=$(stat -c %s "$long")
kleb_idx=$(index_bytes "$work/kleb_index.txt")
syn200_idx=$(index_bytes "$work/syn200_index.txt")
{
    echo "# Benchmark results"
    echo
    if [ "$reps" -eq 1 ]; then runs="1 run"; else runs="$reps runs"; fi
    echo "Measured $(date -u +%Y-%m-%d) on a machine with $cores cores, $runs per figure"
    echo "(min / median / max). Ratios are Kelvane over minimap2 $(minimap2 --version), medians"
    echo "measured pair by pair in the same run. Default protocol: randstrobes, k 20, w 21..70."
    echo
    echo "| Figure | Kelvane | minimap2 | ratio |"
    echo "|---|---|---|---|"
    for t in 1 3 8 "$cores"; do
        echo "| mapping Klebsiella long reads ($n_long), -t $t, wall s | $(stats kel_long_t$t 2) | $(stats mm2_long_t$t 2) | $(ratio "$(median kel_long_t$t 2)" "$(median mm2_long_t$t 2)") |"
    done
    for t in 1 3 8 "$cores"; do
        echo "| mapping phase alone, -t $t, s (minimap2: after its index) | $(stats kel_long_t${t}_mapping 2) | $(stats mm2_long_t${t}_mapping 2) | $(ratio "$(median kel_long_t${t}_mapping 2)" "$(median mm2_long_t${t}_mapping 2)") |"
    done
    echo "| thread scaling, mapping phase, 8 threads against 1 (speed-up) | $(ratio "$(median kel_long_t1_mapping 2)" "$(median kel_long_t8_mapping 2)") | $(ratio "$(median mm2_long_t1_mapping 2)" "$(median mm2_long_t8_mapping 2)") | |"
    k3=$(median kel_long_t3 2); m3=$(median mm2_long_t3 2)
    echo "| reads per second, long, -t 3 | $(awk -v n="$n_long" -v s="$k3" 'BEGIN {printf "%.0f", n / s}') | $(awk -v n="$n_long" -v s="$m3" 'BEGIN {printf "%.0f", n / s}') | |"
    echo "| mapping peak RSS, long, -t 3, MB | $(awk -v k="$(median kel_long_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(awk -v k="$(median mm2_long_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(ratio "$(median kel_long_t3 3)" "$(median mm2_long_t3 3)") |"
    echo "| mapping Klebsiella short reads ($n_short of 150 b, minimap2 -x sr), -t 3, wall s | $(stats kel_short_t3 2) | $(stats mm2_short_t3 2) | $(ratio "$(median kel_short_t3 2)" "$(median mm2_short_t3 2)") |"
    echo "| repeat worst case (40 queries of 4 kb, 999 copies), -t 1, wall s | $(stats kel_repeat_t1 2) | $(stats mm2_repeat_t1 2) | $(ratio "$(median kel_repeat_t1 2)" "$(median mm2_repeat_t1 2)") |"
    echo "| mapping syn200 long reads ($n_syn200) on the 200 Mb genome, -t 3, wall s | $(stats kel_syn200_map_t3 2) | $(stats mm2_syn200_map_t3 2) | $(ratio "$(median kel_syn200_map_t3 2)" "$(median mm2_syn200_map_t3 2)") |"
    echo "| mapping syn200 long reads, peak RSS MB | $(awk -v k="$(median kel_syn200_map_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(awk -v k="$(median mm2_syn200_map_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(ratio "$(median kel_syn200_map_t3 3)" "$(median mm2_syn200_map_t3 3)") |"
    echo "| mapping syn200 long reads from the own index file (-d file, .mmi), -t 3, wall s | $(stats kel_syn200_file_t3 2) | $(stats mm2_syn200_file_t3 2) | $(ratio "$(median kel_syn200_file_t3 2)" "$(median mm2_syn200_file_t3 2)") |"
    echo "| mapping syn200 long reads from the own index file, peak RSS MB | $(awk -v k="$(median kel_syn200_file_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(awk -v k="$(median mm2_syn200_file_t3 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(ratio "$(median kel_syn200_file_t3 3)" "$(median mm2_syn200_file_t3 3)") |"
    echo "| index file of the Klebsiella genome (-d file, .mmi), MB | $(mb "$kleb_kvi") | $(mb "$kleb_mmi") | $(ratio "$kleb_kvi" "$kleb_mmi") |"
    echo "| index file of the 200 Mb genome (-d file, .mmi), MB | $(mb "$syn200_kvi") | $(mb "$syn200_mmi") | $(ratio "$syn200_kvi" "$syn200_mmi") |"
    echo "| index file bytes per seed (seeds from the size line), Klebsiella / 200 Mb | $(per_seed "$kleb_kvi" "$work/kleb_index.txt") / $(per_seed "$syn200_kvi" "$work/syn200_index.txt") | | |"
    for g in syn50 syn200; do
        echo "| index build $g, -t 3, wall s | $(stats kel_index_$g 2) | $(stats mm2_index_$g 2) | $(ratio "$(median kel_index_$g 2)" "$(median mm2_index_$g 2)") |"
        echo "| index build $g, peak RSS MB | $(stats kel_index_$g 3 | awk -F' / ' '{printf "%.0f / %.0f / %.0f", $1/1024, $2/1024, $3/1024}') | $(stats mm2_index_$g 3 | awk -F' / ' '{printf "%.0f / %.0f / %.0f", $1/1024, $2/1024, $3/1024}') | $(ratio "$(median kel_index_$g 3)" "$(median mm2_index_$g 3)") |"
    done
    echo "| index file load syn200 (-i on the -d file), -t 3, wall s | $(stats kel_load_syn200 2) | | |"
    echo "| best-NAM / primary mapping on the true origin, long reads | $q_kel | $q_mm2 | |"
    echo "| --chain mapping Klebsiella long reads, -t 3, wall s (minimap2 -x map-ont) | $(stats kel_chain_long_t3 2) | $(stats mm2_long_t3 2) | $(ratio "$(median kel_chain_long_t3 2)" "$m3") |"
    echo "| primary chain / primary mapping on the true origin, long reads | $q_chain | $q_mm2 | |"
    echo "| of the primaries with MAPQ >= 10, wrong, long reads | $w_chain | $w_mm2 | |"
    echo "| primary chain / primary mapping on the true origin, short reads on their own genome (minimap2 -x sr) | $q_chain_short | $q_mm2_short | |"
    echo "| of the primaries with MAPQ >= 10, wrong, short reads | $w_chain_short | $w_mm2_short | |"
    echo
    echo "## Targets"
    echo
    echo "| Target | Measured | Met |"
    echo "|---|---|---|"
    # target <label> <ratio> <limit>: one row, met when the ratio is at most the limit
    target() { echo "| $1 | $2 | $(awk -v r="$2" -v l="$3" 'BEGIN {print (r <= l) ? "yes" : "no"}') |"; }
    target "long-read mapping -t 3 at most 0.5 x minimap2" "$(ratio "$k3" "$m3")" 0.5
    target "short-read mapping -t 3 at most 0.8 x minimap2 -x sr" "$(ratio "$(median kel_short_t3 2)" "$(median mm2_short_t3 2)")" 0.8
    target "200 Mb index build -t 3 at most 0.7 x minimap2 -d" "$(ratio "$(median kel_index_syn200 2)" "$(median mm2_index_syn200 2)")" 0.7
    target "200 Mb long-read mapping -t 3 (whole run) at most 0.8 x minimap2" "$(ratio "$(median kel_syn200_map_t3 2)" "$(median mm2_syn200_map_t3 2)")" 0.8
    target "200 Mb long-read mapping -t 3 from the own index file at most 0.5 x minimap2 (.mmi)" "$(ratio "$(median kel_syn200_file_t3 2)" "$(median mm2_syn200_file_t3 2)")" 0.5
    target "repeat worst case -t 1 at most 0.25 x minimap2" "$(ratio "$(median kel_repeat_t1 2)" "$(median mm2_repeat_t1 2)")" 0.25
    target "200 Mb index build peak RSS at most 1.5 x minimap2 -d" "$(ratio "$(median kel_index_syn200 3)" "$(median mm2_index_syn200 3)")" 1.5
    target "long-read mapping -t 3 peak RSS at most 1.5 x minimap2" "$(ratio "$(median kel_long_t3 3)" "$(median mm2_long_t3 3)")" 1.5
    target "200 Mb index file load at most 0.15 x its build (-i)" "$(ratio "$(median kel_load_syn200 2)" "$(median kel_index_syn200 2)")" 0.15
    r=$(ratio "$(median kel_index_syn200 3)" "$(awk -v b="$syn200_idx" 'BEGIN {print b / 1024}')")
    echo "| 200 Mb index peak RSS at most 1.5 x size lines | $r | $(awk -v r="$r" 'BEGIN {print (r <= 1.5) ? "yes" : "no"}') |"
    r=$(ratio "$(median kel_long_t3 3)" "$(awk -v b="$kleb_idx" -v c="$chunk_bytes" 'BEGIN {print (b + c) / 1024}')")
    echo "| mapping peak RSS at most 1.5 x (size lines + one chunk) | $r | $(awk -v r="$r" 'BEGIN {print (r <= 1.5) ? "yes" : "no"}') |"
    r=$(ratio "$(median kel_long_t1_mapping 2)" "$(median kel_long_t8_mapping 2)")
    echo "| mapping throughput 8 threads at least 6 x 1 thread (mapping phase) | $r (whole run $(ratio "$(median kel_long_t1 2)" "$(median kel_long_t8 2)"), minimap2 $(ratio "$(median mm2_long_t1_mapping 2)" "$(median mm2_long_t8_mapping 2)") (whole run $(ratio "$(median mm2_long_t1 2)" "$(median mm2_long_t8 2)"))) | $(awk -v r="$r" 'BEGIN {print (r >= 6) ? "yes" : "no"}') |"
    target "--chain long-read mapping -t 3 at most 0.6 x minimap2" "$(ratio "$(median kel_chain_long_t3 2)" "$m3")" 0.6
    echo "| primary chain on the true origin, long reads, at least 0.999 | $q_chain | $(awk -v q="$q_chain" 'BEGIN {print (q >= 0.999) ? "yes" : "no"}') |"
    echo "| of the primary chains with MAPQ >= 10, wrong, at most 0.001 | $w_chain | $(awk -v w="$w_chain" 'BEGIN {print (w <= 0.001) ? "yes" : "no"}') |"
    echo "| primary chain on the true origin, short reads, at least minimap2 -x sr's | $q_chain_short ($q_mm2_short) | $(awk -v a="$q_chain_short" -v b="$q_mm2_short" 'BEGIN {print (a >= b) ? "yes" : "no"}') |"
    r=$(ratio "$(median kel_index_syn200 2)" "$(median kel_index_syn50 2)")
    echo "| index build time 50 to 200 Mb grows at most 4.5 x | $r (minimap2 $(ratio "$(median mm2_index_syn200 2)" "$(median mm2_index_syn50 2)")) | $(awk -v r="$r" 'BEGIN {print (r <= 4.5) ? "yes" : "no"}') |"
} >"$work/tables.md"
{
    cat "$work/tables.md"
    echo
    echo "## Micro-benchmarks"
    echo
    echo '```'
    cat "$work/micro.txt"
    echo '```'
} >"$out"
cat "$out"

# The same tables into the README, between its two benchmark marker lines,
# headings one level down.
readme=$root/README.md
if grep -q '^<!-- benchmark tables begin -->$' "$readme" && grep -q '^<!-- benchmark tables end -->$' "$readme"; then
    sed -e '1,2d' -e 's/^## /### /' "$work/tables.md" >"$work/readme_tables.md"
    awk -v tables="$work/readme_tables.md" '
        /^<!-- benchmark tables end -->$/ { skip = 0 }
        !skip { print }
        /^<!-- benchmark tables begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1 }
    ' "$readme" >"$work/README.new" && cat "$work/README.new" >"$readme"
fi
