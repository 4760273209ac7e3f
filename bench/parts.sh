#!/bin/sh
# Measures the runs on a reference in parts, one run each, -t 3: the 200 Mb
# genome in 1, 2 and 4 parts, and the human-size genome (bench/make_data.sh
# --human) with no memory option and with --max-memory 16G against minimap2;
# then the thinned index on it: --syncmer 16 --chain, the whole run with no
# memory option and the run from the index file (-d) against minimap2's from
# its .mmi, with the fraction of reads whose primary lies on their origin
# (bench/quality of a -DKELVANE_BENCHMARKS=ON build). The human-size rows are
# left out when its data are not there.
# Writes bench/parts.md and the same tables into the README between its
# parts marker lines (the syncmer tables between its syncmer human ones).
#   bench/parts.sh <build-dir>
#   bench/parts.sh <build-dir> memory
# memory: instead, the peaks of the memory model's table (doc/scaling.md,
# section 5): syn50 cut into five sequences under four budgets, syn200 in
# 1, 2 and 4 parts one a pass (and 4 on 8 threads), the human-size genome under
# --max-memory 6G when its data are there; 2,000 long reads of each genome
# (all of the human-size set's). Prints "label parts peak_kb" lines.
# The human-size runs need up to 17 GB each and take a few minutes; they wait
# for the lock that other big jobs on the machine take too
# (KELVANE_BIGMEM_LOCK, /tmp/kelvane-bigmem.lock), and run one at a time.
# The two index files of the syncmer rows take some 15 GB more in TMPDIR.
set -eu
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/bench/data
kel=$build/kelvane
out=$root/bench/parts.md
biglock=${KELVANE_BIGMEM_LOCK:-/tmp/kelvane-bigmem.lock}
if [ "${2:-}" = memory ]; then
    for f in syn50.fa syn50_long.fa syn200.fa syn200_long.fa; do
        [ -f "$data/$f" ] || { echo "parts.sh: $data/$f is missing (bench/make_data.sh)" >&2; exit 1; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-memory.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    export TMPDIR=$work
    # syn50's one sequence (80 bases a line) cut into 12.3, 11, 10, 9 and 7.7 Mb
    awk 'BEGIN { split("153750 137500 125000 112500", cut, " ") }
         /^>/ { next }
         { if (n == 0 || (s <= 4 && n == cut[s])) { s++; n = 0; print ">s" s } print; n++ }' \
        "$data/syn50.fa" >"$work/syn50x5.fa"
    awk '/^>/ {n++} n <= 2000' "$data/syn50_long.fa" >"$work/syn50_2k.fa"
    awk '/^>/ {n++} n <= 2000' "$data/syn200_long.fa" >"$work/syn200_2k.fa"
    # peak <label> <kelvane options...>: the part count (from the note) and the peak
    peak() {
        label=$1
        shift
        /usr/bin/time -f "%M" -o "$work/t.txt" "$kel" -t 3 -o "$work/out.tsv" "$@" >/dev/null 2>"$work/err.txt"
        n=$(sed -n 's/^kelvane: note: the reference is mapped in \([0-9]*\) parts.*/\1/p' "$work/err.txt")
        echo "$label ${n:-1} $(tail -n 1 "$work/t.txt")"
    }
    for m in 300M 400M 700M 1G; do peak "syn50_$m" --max-memory "$m" "$work/syn50x5.fa" "$work/syn50_2k.fa"; done
    # no room beside the estimate: the parts mapped one a pass, as the model counts them
    for p in 1 2 4; do peak "syn200_p$p" --parts "$p" --max-memory 1 "$data/syn200.fa" "$work/syn200_2k.fa"; done
    peak syn200_p4_t8 --parts 4 --max-memory 1 -t 8 "$data/syn200.fa" "$work/syn200_2k.fa"
    peak syn50_p5_unique --parts 5 --max-memory 1 -u "$work/syn50x5.fa" "$work/syn50_2k.fa"
    if [ -f "$data/human.fa" ] && [ -f "$data/human_long.fa" ]; then
        (
            flock 9
            peak human_6g --max-memory 6G "$data/human.fa" "$data/human_long.fa"
        ) 9>"$biglock"
    fi
    exit 0
fi
for f in syn200.fa syn200_long.fa; do
    [ -f "$data/$f" ] || { echo "parts.sh: $data/$f is missing (bench/make_data.sh)" >&2; exit 1; }
done
human=no
if [ -f "$data/human.fa" ] && [ -f "$data/human_long.fa" ]; then
    human=yes
    [ -x "$build/bench/quality" ] ||
        { echo "parts.sh: $build/bench/quality is missing (build with -DKELVANE_BENCHMARKS=ON)" >&2; exit 1; }
fi
# Outputs in a directory of their own under TMPDIR (the temporary files of
# the parts go there too): the human-size runs write some 25 GB of them.
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-parts.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

# run <label> <command...>: one run; appends "label wall_seconds peak_kb" to
# $work/times, and the run's standard error to $work/<label>.err.
# big_run: the same, holding the lock of the big jobs.
run() {
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >"$work/stdout.txt" 2>"$work/$label.err"
    echo "$label $(tail -n 1 "$work/t.txt")" >>"$work/times"
    rm -f "$work"/*.tsv "$work"/*.paf
}
big_run() {
    label=$1
    shift
    flock "$biglock" /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >"$work/stdout.txt" 2>"$work/$label.err"
    echo "$label $(tail -n 1 "$work/t.txt")" >>"$work/times"
    rm -f "$work"/*.tsv "$work"/*.paf
}
# big_run_paf <label> <paf> <command...>: big_run of a command that writes
# the PAF file of the human-size reads; the fraction of them whose primary
# lies on their origin (chromosome, strand and interval) to $work/<label>.q.
big_run_paf() {
    label=$1
    paf=$2
    shift 2
    flock "$biglock" /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >"$work/stdout.txt" 2>"$work/$label.err"
    echo "$label $(tail -n 1 "$work/t.txt")" >>"$work/times"
    "$build/bench/quality" paf "$data/human_long.fa" "$paf" >"$work/$label.q"
    rm -f "$work"/*.tsv "$work"/*.paf
}
wall() { awk -v l="$1" '$1 == l {print $2}' "$work/times"; }
peak_kb() { awk -v l="$1" '$1 == l {print $3}' "$work/times"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
# the part count of a run, from its note (1 without one)
parts_of() {
    n=$(sed -n 's/^kelvane: note: the reference is mapped in \([0-9]*\) parts.*/\1/p' "$work/$1.err")
    echo "${n:-1}"
}
gb() { awk -v k="$1" 'BEGIN {printf "%.1f", k * 1024 / 1e9}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }

rm -f "$work/times"
for p in 1 2 4; do
    run "syn200_p$p" "$kel" -t 3 --parts "$p" -o "$work/syn200.tsv" "$data/syn200.fa" "$data/syn200_long.fa"
done
if [ "$human" = yes ]; then
    big_run_paf mm2_human "$work/human.paf" minimap2 -x map-ont -t 3 -o "$work/human.paf" "$data/human.fa" "$data/human_long.fa"
    big_run kel_human "$kel" -t 3 -o "$work/human.tsv" "$data/human.fa" "$data/human_long.fa"
    big_run kel_human_16g "$kel" -t 3 --max-memory 16G -o "$work/human.tsv" "$data/human.fa" "$data/human_long.fa"
    # The thinned index: the whole run, then each program's index file
    # written first (Kelvane's under the budget of a run without a memory
    # option) and mapped from.
    big_run_paf kel_human_s16 "$work/human.paf" \
        "$kel" --syncmer 16 --chain -t 3 -o "$work/human.paf" "$data/human.fa" "$data/human_long.fa"
    big_run kel_human_s16_index "$kel" --syncmer 16 -t 3 -d "$work/human_s16.kvi" "$data/human.fa"
    big_run mm2_human_index minimap2 -x map-ont -t 3 -d "$work/human.mmi" "$data/human.fa"
    kvi_bytes=$(stat -c %s "$work/human_s16.kvi")
    mmi_bytes=$(stat -c %s "$work/human.mmi")
    big_run_paf kel_human_s16_file "$work/human.paf" \
        "$kel" --chain -t 3 -o "$work/human.paf" "$work/human_s16.kvi" "$data/human_long.fa"
    rm -f "$work/human_s16.kvi"
    big_run_paf mm2_human_file "$work/human.paf" \
        minimap2 -x map-ont -t 3 -o "$work/human.paf" "$work/human.mmi" "$data/human_long.fa"
    rm -f "$work/human.mmi"
    n_human=$(grep -c '>' "$data/human_long.fa")
    mm2=$(wall mm2_human)
fi
q() { awk '{printf "%.2f %%", $1 * 100}' "$work/$1.q"; }
{
    echo "### A reference in parts"
    echo
    echo "Measured by \`bench/parts.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, one run each, \`-t 3\`; the records"
    echo "of every part count are identical to those of one part (\`tests/e2e/test_parts.cpp\`)."
    echo
    echo "The 200 Mb genome (4 sequences) with its long reads:"
    echo
    echo "| Parts | wall s | peak RSS MB | wall against 1 part |"
    echo "|---|---|---|---|"
    for p in 1 2 4; do
        echo "| $p | $(wall "syn200_p$p") | $(mb "$(peak_kb "syn200_p$p")") | $(ratio "$(wall "syn200_p$p")" "$(wall syn200_p1)") |"
    done
    if [ "$human" = yes ]; then
        echo
        echo "The human-size data set (\`bench/make_data.sh --human\`: a 3.1 Gb genome of 24 chromosomes, 5 %"
        echo "repeats, runs of N; $n_human long reads), index and mapping:"
        echo
        echo "| Run | Parts | wall s | peak RSS GB | wall against minimap2 |"
        echo "|---|---|---|---|---|"
        echo "| minimap2 \`-x map-ont -t 3\` | | $mm2 | $(gb "$(peak_kb mm2_human)") | 1.00 |"
        echo "| Kelvane, no memory option (budget 80 % of $(awk '/^MemTotal:/ {printf "%.1f", $2 * 1024 / 1e9}' /proc/meminfo) GB) | $(parts_of kel_human) | $(wall kel_human) | $(gb "$(peak_kb kel_human)") | $(ratio "$(wall kel_human)" "$mm2") |"
        echo "| Kelvane \`--max-memory 16G\` | $(parts_of kel_human_16g) | $(wall kel_human_16g) | $(gb "$(peak_kb kel_human_16g)") | $(ratio "$(wall kel_human_16g)" "$mm2") |"
    fi
} >"$work/parts.md"
cp "$work/parts.md" "$out"
if [ "$human" = yes ]; then
    mf=$(wall mm2_human_file)
    {
        echo "### Open syncmers: the human-size genome"
        echo
        echo "Measured by \`bench/parts.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, one run each, \`-t 3\`, the"
        echo "human-size data set ($n_human long reads); Kelvane \`--syncmer 16 --chain\` with no memory option"
        echo "against minimap2 \`-x map-ont\`. On the origin: the reads whose primary lies on their"
        echo "chromosome, strand and interval."
        echo
        echo "| Run | Parts | wall s | peak RSS GB | on the origin | wall against minimap2 |"
        echo "|---|---|---|---|---|---|"
        echo "| minimap2, whole run | | $mm2 | $(gb "$(peak_kb mm2_human)") | $(q mm2_human) | 1.00 |"
        echo "| Kelvane, whole run | $(parts_of kel_human_s16) | $(wall kel_human_s16) | $(gb "$(peak_kb kel_human_s16)") | $(q kel_human_s16) | $(ratio "$(wall kel_human_s16)" "$mm2") |"
        echo "| minimap2, index file (\`-d\` .mmi) | | $(wall mm2_human_index) | $(gb "$(peak_kb mm2_human_index)") | | |"
        echo "| Kelvane, index file (\`-d\`) | $(parts_of kel_human_s16_index) | $(wall kel_human_s16_index) | $(gb "$(peak_kb kel_human_s16_index)") | | |"
        echo "| minimap2 from its .mmi | | $mf | $(gb "$(peak_kb mm2_human_file)") | $(q mm2_human_file) | 1.00 |"
        echo "| Kelvane from its index file | $(parts_of kel_human_s16_file) | $(wall kel_human_s16_file) | $(gb "$(peak_kb kel_human_s16_file)") | $(q kel_human_s16_file) | $(ratio "$(wall kel_human_s16_file)" "$mf") |"
        echo
        echo "Index files on disk: Kelvane $(awk -v b="$kvi_bytes" 'BEGIN {printf "%.2f", b / 1e9}') GB, minimap2's .mmi $(awk -v b="$mmi_bytes" 'BEGIN {printf "%.2f", b / 1e9}') GB ($(ratio "$kvi_bytes" "$mmi_bytes"))."
        echo
        echo "| Target | Measured | Met |"
        echo "|---|---|---|"
        r=$(ratio "$(wall kel_human_s16)" "$mm2")
        echo "| whole run: wall at most 0.7 × minimap2 | $r | $(awk -v r="$r" 'BEGIN {print (r <= 0.7) ? "yes" : "no"}') |"
        r=$(ratio "$(peak_kb kel_human_s16)" "$(peak_kb mm2_human)")
        echo "| whole run: peak RSS at most 1.0 × minimap2 | $r | $(awk -v r="$r" 'BEGIN {print (r <= 1.0) ? "yes" : "no"}') |"
        a=$(cat "$work/kel_human_s16.q")
        b=$(cat "$work/mm2_human.q")
        echo "| whole run: on the origin at least minimap2's − 0.2 points | $(q kel_human_s16) against $(q mm2_human) | $(awk -v a="$a" -v b="$b" 'BEGIN {print (a >= b - 0.002) ? "yes" : "no"}') |"
        r=$(ratio "$(wall kel_human_s16_file)" "$mf")
        echo "| from the index files: wall at most 0.5 × minimap2 | $r | $(awk -v r="$r" 'BEGIN {print (r <= 0.5) ? "yes" : "no"}') |"
        r=$(ratio "$kvi_bytes" "$mmi_bytes")
        echo "| index file at most 1.2 × the .mmi | $r | $(awk -v r="$r" 'BEGIN {print (r <= 1.2) ? "yes" : "no"}') |"
    } >"$work/syncmers_human.md"
    { echo; cat "$work/syncmers_human.md"; } >>"$out"
fi
cat "$out"

readme=$root/README.md
if grep -q '^<!-- parts tables begin -->$' "$readme" && grep -q '^<!-- parts tables end -->$' "$readme"; then
    awk -v tables="$work/parts.md" '
        /^<!-- parts tables end -->$/ { skip = 0 }
        !skip { print }
        /^<!-- parts tables begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1 }
    ' "$readme" >"$work/README.new" && cat "$work/README.new" >"$readme"
fi
if [ "$human" = yes ] && grep -q '^<!-- syncmer human tables begin -->$' "$readme" &&
    grep -q '^<!-- syncmer human tables end -->$' "$readme"; then
    awk -v tables="$work/syncmers_human.md" '
        /^<!-- syncmer human tables end -->$/ { skip = 0 }
        !skip { print }
        /^<!-- syncmer human tables begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1 }
    ' "$readme" >"$work/README.new" && cat "$work/README.new" >"$readme"
fi
