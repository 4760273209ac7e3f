#!/bin/sh
# The Snakemake workflow end to end: the read splitter gives its input back in
# order (hostile inputs and configurations are in test_workflow_hostile.sh),
# and a run in 4 shards writes the records of one kelvane run, byte for
# byte, with the default text output and with PAF and other options.
#   test_workflow.sh KELVANE REPOSITORY
set -eu
kelvane=$1
repo=$2
examples=$repo/examples
split=$repo/workflow/scripts/split_reads.py
if ! command -v snakemake >/dev/null 2>&1; then
    echo "snakemake is missing: scripts/install-deps.sh test installs it" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- The splitter: pieces of consecutive records that join to the input.
printf '>a desc\nACGT\nAC\n\n>b\n>c\nGGGG\n' >"$work/multi.fa"
# multi-line records, a quality line that begins with '@', a blank line
printf '@r1\nACGT\nAC\n+\n@@II\nII\n@r2\nAC\n+r2\n@I\n\n@r3\nA\n+\nI\n' >"$work/multi.fq"
gzip -c "$work/multi.fq" >"$work/multi.fq.gz"
: >"$work/empty.fa"
printf '\n \n\t\n' >"$work/blank.fa"
# white space before the first record, carriage returns, an empty sequence
printf '\n  @r1\r\nAC\r\n+\r\nII\r\n@e\n\n+\n\n@r2\nACG\n+\nIII\n' >"$work/odd.fq"
# more than the splitter's blocks, in two gzip members
python3 -c "
import random
r = random.Random(7)
for i in range(1200):
    s = ''.join(r.choice('ACGT') for _ in range(r.randrange(50, 1500)))
    print(f'@q{i}\n{s}\n+\n' + 'I' * len(s))
" >"$work/big.fq"
gzip -c "$work/big.fq" >"$work/big.fq.gz"
gzip -c "$work/big.fq" >>"$work/big.fq.gz"
for input in multi.fa multi.fq multi.fq.gz empty.fa blank.fa odd.fq big.fq big.fq.gz; do
    for n in 1 2 3 5; do
        pieces=""
        for i in $(seq 1 "$n"); do pieces="$pieces $work/piece$i"; done
        # shellcheck disable=SC2086 # the piece names are meant to split
        python3 "$split" "$work/$input" "$n" $pieces || fail "split_reads.py $input $n"
        case $input in
            *.gz) gzip -dc "$work/$input" >"$work/original" ;;
            *) cp "$work/$input" "$work/original" ;;
        esac
        # shellcheck disable=SC2086
        cat $pieces | cmp -s - "$work/original" || fail "$input in $n pieces does not join to the input"
    done
done
# record counts: 3 records in 2 pieces are 2 and 1
python3 "$split" "$work/multi.fq" 2 "$work/p1" "$work/p2"
[ "$(grep -c '^@r' "$work/p1")" = 2 ] && [ "$(grep -c '^@r' "$work/p2")" = 1 ] || fail "uneven pieces"
# 2400 records in 7 pieces: 343 each, then 342, each piece beginning with a header
python3 "$split" "$work/big.fq.gz" 7 "$work/p1" "$work/p2" "$work/p3" "$work/p4" "$work/p5" "$work/p6" "$work/p7"
for i in 1 2 3 4 5 6 7; do
    count=$(grep -c '^@q' "$work/p$i")
    [ "$count" = "$([ "$i" -le 6 ] && echo 343 || echo 342)" ] || fail "piece $i of big.fq.gz has $count records"
    head -c 2 "$work/p$i" | grep -q '^@q' || fail "piece $i of big.fq.gz does not begin with a header"
done

# records longer than the splitter's blocks (1 MB): a piece begins at its header
python3 -c "
for i in range(4):
    n = (1 << 20) + 8 * 1001 * i
    print(f'@L{i}\n' + 'ACGTTGCA' * (n // 8) + '\n+\n' + 'I' * n)
" >"$work/long.fq"
gzip -c "$work/long.fq" >"$work/long.fq.gz"
for input in long.fq long.fq.gz; do
    python3 "$split" "$work/$input" 2 "$work/p1" "$work/p2" || fail "split_reads.py $input"
    cat "$work/p1" "$work/p2" | cmp -s - "$work/long.fq" || fail "$input does not join to the input"
    for i in 1 2; do
        [ "$(grep -c '^@L' "$work/p$i")" = 2 ] && head -c 2 "$work/p$i" | grep -q '^@L' ||
            fail "piece $i of $input is not whole records"
    done
done

# --- Sharded runs against one run.
run_workflow() {  # workdir output options
    PATH="$(dirname "$kelvane"):$PATH" snakemake -q -s "$repo/workflow/Snakefile" -d "$work/$1" --cores 4 \
        --config reference="$examples/lambda_virus.fa" reads="$examples/lambda_longreads.fq.gz" \
        shards=4 threads=2 output="$2" options="$3" kelvane="$kelvane" >"$work/$1.log" 2>&1
}
check() {  # name output options
    run_workflow "$1" "$2" "$3" || { cat "$work/$1.log" >&2; fail "workflow $1"; }
    # shellcheck disable=SC2086 # the options are meant to split
    "$kelvane" $3 -o "$work/$1.single" "$examples/lambda_virus.fa" "$examples/lambda_longreads.fq.gz" >/dev/null
    [ -s "$work/$1.single" ] || fail "$1: the single run wrote nothing"
    cmp "$work/$1/$2" "$work/$1.single" || fail "$1: the sharded output differs from one run"
    [ ! -e "$work/$1/pieces" ] || [ -z "$(ls "$work/$1/pieces")" ] || fail "$1: pieces left behind"
    [ -z "$(find "$work/$1" -maxdepth 1 -name '.kelvane-*')" ] || fail "$1: the join left a temporary file"
}
check text out.tsv ""
check paf out.paf "--paf -c kmers -k 17 -C 50 -L 5 -S"
check unique out.tsv "-u -L 3"

# a second run has nothing to do
run_workflow text out.tsv "" || fail "second run"
grep -q "Nothing to be done" "$work/text.log" || { cat "$work/text.log" >&2; fail "the second run did work again"; }

# other mapping options map again with the same index; a seeding option
# builds it again
PATH="$(dirname "$kelvane"):$PATH" snakemake -s "$repo/workflow/Snakefile" -d "$work/text" --cores 4 \
    --config reference="$examples/lambda_virus.fa" reads="$examples/lambda_longreads.fq.gz" \
    shards=4 threads=2 output=out.tsv options="-L 2" kelvane="$kelvane" >"$work/again.log" 2>&1 || fail "-L 2"
grep -q "^rule map_piece:" "$work/again.log" || fail "-L 2 did not map again"
! grep -q "^rule index:" "$work/again.log" || fail "-L 2 built the index again"
PATH="$(dirname "$kelvane"):$PATH" snakemake -s "$repo/workflow/Snakefile" -d "$work/text" --cores 4 \
    --config reference="$examples/lambda_virus.fa" reads="$examples/lambda_longreads.fq.gz" \
    shards=4 threads=2 output=out.tsv options="-L 2 -k 18" kelvane="$kelvane" >"$work/again.log" 2>&1 || fail "-k 18"
grep -q "^rule index:" "$work/again.log" || fail "-k 18 did not build the index again"

# options the workflow sets itself, or whose per-thread files cannot be joined
for bad in "-sort" "-o x" "-t 4" "-dx y"; do
    if run_workflow "bad" out.tsv "$bad"; then fail "options '$bad' were accepted"; fi
    grep -q "is not for the workflow" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "options '$bad'"; }
done
echo "workflow: sharded runs equal one run"
