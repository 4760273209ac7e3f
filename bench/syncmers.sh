#!/bin/sh
# Measures the seeding settings with open syncmers (--syncmer S) on the
# Klebsiella data, every run with --chain -t 3 and the index built in the
# run, against minimap2 (-x map-ont for the long reads, -x sr for the short
# ones), and writes bench/syncmers.md and the same tables into the README
# between its syncmer marker lines.
#   bench/syncmers.sh <build-dir> <repetitions>
# The build needs the benchmark tools (-DKELVANE_BENCHMARKS=ON: bench/quality).
# Settings: the default protocol (randstrobes, w_min k + 1, w_max 70) with
# k 20 and k 15, every seed and S = k - 4 and k - 6. Long reads are mapped on
# kleb_ref.fa, short reads on the genome they come from (kleb_other.fa), as
# bench/measure.sh judges them. Per setting and read set: the primary chain
# on the true origin, the wrong ones among the primaries of MAPQ 10 or more,
# the reference's seeds per base (records counted), wall time and peak RSS
# of the whole run (medians of the repetitions, run in turns so that the
# machine's noise falls on every setting alike), and the index file (-d).
set -eu
build=$1
reps=$2
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/bench/data
kel=$build/kelvane
quality=$build/bench/quality
out=$root/bench/syncmers.md
for f in kleb_ref.fa kleb_other.fa kleb_long.fa kleb_short200k.fa; do
    [ -f "$data/$f" ] || { echo "syncmers.sh: $data/$f is missing (bench/make_data.sh)" >&2; exit 1; }
done
[ -x "$quality" ] || { echo "syncmers.sh: $quality is missing (build with -DKELVANE_BENCHMARKS=ON)" >&2; exit 1; }
command -v minimap2 >/dev/null || { echo "syncmers.sh: minimap2 is missing (bench/run.sh installs it)" >&2; exit 1; }
# A directory of its own: bench/data may be shared with other runs.
work=$(mktemp -d "$data/runs.XXXXXX")
trap 'rm -rf "$work"' EXIT

settings="k20 k20s16 k20s14 k15 k15s11 k15s9"
# options_of <setting>: its seeding options
options_of() {
    case $1 in
        k20) echo "" ;;
        k20s16) echo "--syncmer 16" ;;
        k20s14) echo "--syncmer 14" ;;
        k15) echo "-k 15" ;;
        k15s11) echo "-k 15 --syncmer 11" ;;
        k15s9) echo "-k 15 --syncmer 9" ;;
    esac
}
# name_of <setting>: its name in the tables
name_of() {
    case $1 in
        k20) echo "k 20, every seed" ;;
        k15) echo "\`-k 15\`, every seed" ;;
        *) echo "\`$(options_of "$1")\`" | sed 's/^`--/`-k 20 --/' ;;
    esac
}
# the reference and the reads of a read set, and minimap2's preset for it
ref_of() { if [ "$1" = long ]; then echo "$data/kleb_ref.fa"; else echo "$data/kleb_other.fa"; fi; }
reads_of() { if [ "$1" = long ]; then echo "$data/kleb_long.fa"; else echo "$data/kleb_short200k.fa"; fi; }
preset_of() { if [ "$1" = long ]; then echo map-ont; else echo sr; fi; }

# timed <label> <command...>: one run; appends "label wall_seconds peak_kb"
# to $work/times; a failed run stops the script with its standard error.
timed() {
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" ||
        { cat "$work/stderr.txt" >&2; exit 1; }
    echo "$label $(tail -n 1 "$work/t.txt")" >>"$work/times"
}
median() {
    awk -v l="$1" -v f="$2" '$1 == l {print $f}' "$work/times" | sort -g |
        awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1000000}'; }
percent() { awk -v q="$1" 'BEGIN {printf "%.2f %%", q * 100}'; }
# wrong_text <"fraction count" of quality mapq>: "0.004 % (3 of 7080)"
wrong_text() {
    echo "$1" | awk '{printf "%.3f %% (%.0f of %d)", $1 * 100, $1 * $2, $2}'
}

# The whole runs, the repetitions in turns; each run's PAF is kept for the
# quality figures (the records are the same on every repetition).
rm -f "$work/times"
i=0
while [ "$i" -lt "$reps" ]; do
    for r in long short; do
        ref=$(ref_of "$r")
        reads=$(reads_of "$r")
        for s in $settings; do
            timed "kel_${s}_$r" "$kel" $(options_of "$s") --chain -t 3 -o "$work/kel_${s}_$r.paf" "$ref" "$reads"
        done
        timed "mm2_$r" minimap2 -x "$(preset_of "$r")" -t 3 -o "$work/mm2_$r.paf" "$ref" "$reads"
    done
    i=$((i + 1))
done

# Quality, seeds and index files.
for r in long short; do
    ref=$(ref_of "$r")
    reads=$(reads_of "$r")
    for p in $(for s in $settings; do echo "kel_$s"; done) mm2; do
        "$quality" paf "$reads" "$work/${p}_$r.paf" >"$work/${p}_$r.q"
        "$quality" mapq "$reads" "$work/${p}_$r.paf" 10 >"$work/${p}_$r.w"
        rm -f "$work/${p}_$r.paf"
    done
    for s in $settings; do
        "$quality" seeds $(options_of "$s") -t 3 "$ref" | awk '{printf "%.4f\n", $3}' >"$work/kel_${s}_$r.spb"
        "$kel" $(options_of "$s") -t 3 -d "$work/index.kvi" "$ref" >/dev/null
        stat -c %s "$work/index.kvi" >"$work/kel_${s}_$r.size"
        rm -f "$work/index.kvi"
    done
    # minimap2's seeds per base: one minimizer per "average spacing" bases
    minimap2 -x "$(preset_of "$r")" -t 3 -d "$work/index.mmi" "$ref" 2>"$work/mm2_index.err"
    sed -n 's/.*average spacing: \([0-9.]*\);.*/\1/p' "$work/mm2_index.err" |
        awk '{printf "%.4f\n", ($1 > 0) ? 1 / $1 : 0}' >"$work/mm2_$r.spb"
    stat -c %s "$work/index.mmi" >"$work/mm2_$r.size"
    rm -f "$work/index.mmi"
done

n_long=$(grep -c '>' "$data/kleb_long.fa")
n_short=$(grep -c '>' "$data/kleb_short200k.fa")
{
    echo "### Open syncmers: the settings on the Klebsiella data"
    echo
    if [ "$reps" -eq 1 ]; then runs="1 run"; else runs="medians of $reps runs"; fi
    echo "Measured by \`bench/syncmers.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, $runs, in turns; every"
    echo "Kelvane run \`--chain -t 3\`, the index built in the run; minimap2 $(minimap2 --version) \`-x map-ont\`"
    echo "(long reads) and \`-x sr\` (short reads), \`-t 3\`. Long reads: $n_long reads of about 8 kb simulated"
    echo "from the HS11286 genome (5 % errors) and mapped on it; short reads: $n_short reads of 150 b on the genome they come"
    echo "from (NTUH-K2044). Best chain: the primary on the true origin; seeds per base: the"
    echo "reference's records over its bases (minimap2: its minimizers, one per \"average spacing\")."
    echo
    echo "| Setting | Reads | best-chain accuracy | wrong at MAPQ ≥ 10 | seeds per base | wall s (× minimap2) | peak RSS MB | index file MB |"
    echo "|---|---|---|---|---|---|---|---|"
    for r in long short; do
        mm2=$(median "mm2_$r" 2)
        for p in $(for s in $settings; do echo "kel_$s"; done) mm2; do
            if [ "$p" = mm2 ]; then
                name="minimap2 \`-x $(preset_of "$r")\`"
            else
                name=$(name_of "${p#kel_}")
            fi
            w=$(median "${p}_$r" 2)
            echo "| $name | $r | $(percent "$(cat "$work/${p}_$r.q")") | $(wrong_text "$(cat "$work/${p}_$r.w")") | $(cat "$work/${p}_$r.spb") | $w ($(ratio "$w" "$mm2")) | $(awk -v k="$(median "${p}_$r" 3)" 'BEGIN {printf "%.0f", k / 1024}') | $(mb "$(cat "$work/${p}_$r.size")") |"
        done
    done
    echo
    echo "### Open syncmers: the Klebsiella targets"
    echo
    echo "| Target | Measured | Met |"
    echo "|---|---|---|"
    q=$(cat "$work/kel_k20s16_long.q")
    echo "| long reads, \`--syncmer 16 --chain -t 3\`: primary on the true origin at least 99.9 % | $(percent "$q") | $(awk -v q="$q" 'BEGIN {print (q >= 0.999) ? "yes" : "no"}') |"
    r=$(ratio "$(median kel_k20s16_long 2)" "$(median mm2_long 2)")
    echo "| long reads, wall at most 0.35 × minimap2 \`-x map-ont\` | $r ($(median kel_k20s16_long 2) s against $(median mm2_long 2) s) | $(awk -v r="$r" 'BEGIN {print (r <= 0.35) ? "yes" : "no"}') |"
    q=$(cat "$work/kel_k20s16_short.q")
    m=$(cat "$work/mm2_short.q")
    echo "| short reads, \`--syncmer 16 --chain -t 3\`: primary correct at least minimap2 \`-x sr\`'s − 0.2 points | $(percent "$q") against $(percent "$m") | $(awk -v q="$q" -v m="$m" 'BEGIN {print (q >= m - 0.002) ? "yes" : "no"}') |"
    r=$(ratio "$(median kel_k20s16_short 2)" "$(median mm2_short 2)")
    echo "| short reads, wall at most 0.5 × minimap2 \`-x sr\` | $r ($(median kel_k20s16_short 2) s against $(median mm2_short 2) s) | $(awk -v r="$r" 'BEGIN {print (r <= 0.5) ? "yes" : "no"}') |"
} >"$work/syncmers.md"
cp "$work/syncmers.md" "$out"
cat "$out"

readme=$root/README.md
if grep -q '^<!-- syncmer tables begin -->$' "$readme" && grep -q '^<!-- syncmer tables end -->$' "$readme"; then
    awk -v tables="$out" '
        /^<!-- syncmer tables end -->$/ { skip = 0 }
        !skip { print }
        /^<!-- syncmer tables begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1 }
    ' "$readme" >"$work/README.new" && cat "$work/README.new" >"$readme"
fi
