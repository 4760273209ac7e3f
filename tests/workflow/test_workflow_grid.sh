#!/bin/sh
# The workflow with the reference in parts (reference_parts above 1): the grid
# of shards x parts mapping jobs, one merge per piece and the join write the
# records of one kelvane run on the whole reference, byte for byte, for
# several shard and part counts and output forms (text, PAF, a small -C whose
# counts in one part differ from those over the whole reference, -u, chains;
# more parts than sequences, the last ones empty); reference_parts=1 is the
# workflow without parts; the SLURM profile's dry run plans the grid.
#   test_workflow_grid.sh KELVANE REPOSITORY
set -eu
kelvane=$1
repo=$2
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

# Seven references of 3.0 to 4.1 kb, so that parts balanced by length hold
# at most four of them; a 300-base repeat in every one (7 copies: above -C 4
# over the whole reference, at most 4 in any part) and another in the two
# longest (which go to different parts: once in each part, twice in all, so
# not unique for -u). The last header repeats the accession chr2, and query
# q3 is named chr2 (the own-accession rule keeps it off the last reference
# only). Queries: taken anywhere, and across both repeats; 3 % substitutions,
# half of them reverse-complemented.
python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
r = random.Random(11)
def rand(n):
    return "".join(r.choice("ACGT") for _ in range(n))
def put(s, at, what):
    return s[:at] + what + s[at + len(what):]
repeat, pair = rand(300), rand(300)
seqs, where = [], []
for i in range(7):
    s = rand(3000 + 150 * i + r.randrange(100))
    at = r.randrange(100, len(s) - 400)
    s = put(s, at, repeat)
    spots = [at]
    if i >= 5:
        at2 = (at + 1000) % (len(s) - 400)
        s = put(s, at2, pair)
        spots.append(at2)
    seqs.append(s)
    where.append(spots)
with open(f"{work}/ref.fa", "w") as f:
    for i, s in enumerate(seqs):
        name = "chr2 copy" if i == 6 else f"chr{i} of seven"
        f.write(f">{name}\n")
        for j in range(0, len(s), 70):
            f.write(s[j:j + 70] + "\n")
comp = str.maketrans("ACGT", "TGCA")
with open(f"{work}/reads.fq", "w") as f:
    for q in range(90):
        if q < 60:
            i = 6 if q == 3 else r.randrange(7)
            n = r.randrange(300, 1500)
            start = r.randrange(len(seqs[i]) - n)
        else:
            i = r.randrange(7) if q < 75 else r.choice((5, 6))
            n = r.randrange(400, 900)
            start = max(0, min(len(seqs[i]) - n, where[i][-1 if q >= 75 else 0] - r.randrange(n - 300)))
        read = "".join(r.choice("ACGT") if r.random() < 0.03 else c for c in seqs[i][start:start + n])
        if r.random() < 0.5:
            read = read.translate(comp)[::-1]
        name = "chr2" if q == 3 else "chr4 read" if q == 7 else f"q{q}"
        f.write(f"@{name}\n{read}\n+\n{'I' * n}\n")
EOF
ref=$work/ref.fa
reads=$work/reads.fq

# The fixture shows what the parts must get right: -C 4 masks the repeat in
# the whole reference, but not in four of its sequences.
head -n "$(grep -n '^>' "$ref" | sed -n 5p | cut -d: -f1)" "$ref" | sed '$d' >"$work/four.fa"
[ "$(grep -c '^>' "$work/four.fa")" = 4 ] || fail "fixture: four.fa"
for set in "four.fa" "ref.fa"; do
    "$kelvane" -t 1 -C 4 -o "$work/mask.tsv" "$work/$set" "$reads" >/dev/null 2>&1
    "$kelvane" -t 1 -C -1 -o "$work/nomask.tsv" "$work/$set" "$reads" >/dev/null 2>&1
    if cmp -s "$work/mask.tsv" "$work/nomask.tsv"; then echo same >"$work/$set.masked"; else echo differ >"$work/$set.masked"; fi
done
[ "$(cat "$work/four.fa.masked")" = same ] && [ "$(cat "$work/ref.fa.masked")" = differ ] ||
    fail "fixture: -C 4 does not mask the repeat over the whole reference alone"

snake() {  # workdir shards parts options [snakemake options...]
    dir=$1 shards=$2 parts=$3 options=$4
    shift 4
    snakemake -s "$repo/workflow/Snakefile" -d "$work/$dir" --cores 2 \
        --config reference="$ref" reads="$reads" output=out.tsv shards="$shards" reference_parts="$parts" \
        threads=1 options="$options" kelvane="$kelvane" "$@"
}

# --- The grid against one run: a table of shards, parts and options.
while read -r name shards parts options; do
    [ -n "$name" ] || continue
    [ "$options" != '""' ] || options=""
    snake "$name" "$shards" "$parts" "$options" >"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log" >&2; fail "$name: the workflow failed"; }
    # shellcheck disable=SC2086 # the options are meant to split
    "$kelvane" -t 2 $options -o "$work/$name.single" "$ref" "$reads" >/dev/null 2>&1 || fail "$name: one run failed"
    [ -s "$work/$name.single" ] || fail "$name: one run wrote nothing"
    cmp "$work/$name/out.tsv" "$work/$name.single" || fail "$name: the grid's output differs from one run"
    [ "$(grep -c '^rule map_part:' "$work/$name.log")" = $((shards * parts)) ] || fail "$name: not $shards x $parts map_part jobs"
    [ "$(grep -c '^rule merge_parts:' "$work/$name.log")" = "$shards" ] || fail "$name: not $shards merges"
    ! grep -q '^rule \(index\|map_piece\):' "$work/$name.log" || fail "$name: a rule of the run without parts ran"
    for d in pieces parts mapped; do
        [ ! -e "$work/$name/$d" ] || [ -z "$(ls -A "$work/$name/$d")" ] || fail "$name: $d/ left behind"
    done
done <<'EOF'
text 2 2 ""
text-one-shard 1 3 ""
paf 3 2 --paf -L 5 -S
mask 2 3 -C 4
mask-seeding 3 2 -C 4 -c kmers -k 17 --paf
mask-one-part-each 2 7 -C 4 -L 3
more-parts-than-sequences 2 9 -C 4
unique 2 2 -u -L 3
unique-paf 3 3 -u --paf
chain 2 4 --chain --secondary 2
EOF

# a second run has nothing to do; other output options map and merge again
# with the same index; another -C builds the index again (it stores the counts)
snake mask 2 3 "-C 4" >"$work/again.log" 2>&1 || fail "second run"
grep -q "Nothing to be done" "$work/again.log" || { cat "$work/again.log" >&2; fail "the second run did work again"; }
snake mask 2 3 "-C 4 -L 2" >"$work/again.log" 2>&1 || fail "-L 2"
grep -q "^rule merge_parts:" "$work/again.log" || fail "-L 2 did not merge again"
! grep -q "^rule index_parts:" "$work/again.log" || fail "-L 2 built the index again"
"$kelvane" -t 1 -C 4 -L 2 -o "$work/L2.single" "$ref" "$reads" >/dev/null 2>&1
cmp "$work/mask/out.tsv" "$work/L2.single" || fail "-L 2: the output differs from one run"
snake mask 2 3 "-C 5 -L 2" >"$work/again.log" 2>&1 || fail "-C 5"
grep -q "^rule index_parts:" "$work/again.log" || fail "-C 5 did not build the index again"
"$kelvane" -t 1 -C 5 -L 2 -o "$work/C5.single" "$ref" "$reads" >/dev/null 2>&1
cmp "$work/mask/out.tsv" "$work/C5.single" || fail "-C 5: the output differs from one run"

# --- Dry runs: the commands of each job, and the jobs the SLURM profile plans.
plan() {  # shards parts options [snakemake options...]
    shards=$1 parts=$2 options=$3
    shift 3
    snakemake -n -p --cores 2 -s "$repo/workflow/Snakefile" -d "$work/dry" \
        --config reference="$ref" reads="$reads" output=out.tsv shards="$shards" reference_parts="$parts" \
        threads=2 options="$options" kelvane="$kelvane" "$@" >"$work/plan.log" 2>&1 ||
        { cat "$work/plan.log" >&2; fail "dry run $shards x $parts '$options'"; }
}
jobs_of() {  # rule: its count in the job table of the last dry run
    awk -v rule="$1" '$1 == "Job" { table = 1 } table && $1 == rule { print $2; exit }' "$work/plan.log"
}
# the mapping jobs get the index's options (seeding, -C, -u) and their part,
# the merges every option and their piece's part results, in part order
plan 2 3 "-C 4 -k 17 -L 3 --paf"
grep -q -- "-t 2 -k 17 -C 4 --parts 3 -d index/reference.kvi $ref" "$work/plan.log" || fail "index_parts command"
grep -q -- "-t 2 -k 17 -C 4 --part 2 -o parts/reads_0001.part_2.nams index/reference.kvi pieces/reads_0001.fastx" \
    "$work/plan.log" || fail "map_part command"
grep -q -- "-t 2 -C 4 -k 17 -L 3 --paf --merge parts/reads_0002.part_1.nams --merge parts/reads_0002.part_2.nams --merge parts/reads_0002.part_3.nams -o mapped/reads_0002.out index/reference.kvi pieces/reads_0002.fastx" \
    "$work/plan.log" || fail "merge_parts command"
plan 2 2 "-u"
grep -q -- "-t 2 -u --parts 2 -d index/reference.kvi" "$work/plan.log" || fail "index_parts command with -u"
# reference_parts=1 is the workflow without the key: the same rules, the same commands
commands() { grep "^ *'*$kelvane\|^ *python3 " "$work/plan.log" | sort; }
plan 3 1 "-C 4 -k 17 --paf"
commands >"$work/one.commands"
! grep -q -- "--part\|--merge" "$work/one.commands" || fail "reference_parts=1 has a part or a merge"
[ "$(jobs_of index)" = 1 ] && [ "$(jobs_of map_piece)" = 3 ] && [ -z "$(jobs_of map_part)" ] ||
    fail "reference_parts=1 is not the workflow without parts"
snakemake -n -p --cores 2 -s "$repo/workflow/Snakefile" -d "$work/dry" \
    --config reference="$ref" reads="$reads" output=out.tsv shards=3 threads=2 options="-C 4 -k 17 --paf" \
    kelvane="$kelvane" >"$work/plan.log" 2>&1 || fail "dry run without reference_parts"
commands | cmp -s - "$work/one.commands" || fail "reference_parts=1 changes the commands"
# the SLURM profile: shards x parts mapping jobs, one merge per shard, each
# rule with the memory the profile gives it
for grid in "5 3" "1 4" "3 1"; do
    # shellcheck disable=SC2086 # shards and parts are meant to split
    set -- $grid
    plan "$1" "$2" "" --profile "$repo/workflow/profiles/slurm"
    if [ "$2" = 1 ]; then
        [ "$(jobs_of index)" = 1 ] && [ "$(jobs_of map_piece)" = "$1" ] && [ "$(jobs_of join_pieces)" = 1 ] ||
            { cat "$work/plan.log" >&2; fail "SLURM dry run $1 x $2"; }
    else
        [ "$(jobs_of index_parts)" = 1 ] && [ "$(jobs_of map_part)" = $(($1 * $2)) ] &&
            [ "$(jobs_of merge_parts)" = "$1" ] && [ "$(jobs_of join_pieces)" = 1 ] && [ "$(jobs_of split_reads)" = 1 ] ||
            { cat "$work/plan.log" >&2; fail "SLURM dry run $1 x $2"; }
        for rule in index_parts map_part merge_parts; do
            mem=$(sed -n "s/^  - $rule:mem_mb=//p" "$repo/workflow/profiles/slurm/config.yaml")
            [ -n "$mem" ] || fail "the SLURM profile gives $rule no memory"
            awk -v rule="rule $rule:" -v mem="mem_mb=$mem," '$0 == rule { job = 1 } job && /resources:/ { print (index($0, mem) ? "yes" : "no"); exit }' \
                "$work/plan.log" | grep -q yes || fail "SLURM dry run: $rule does not ask for $mem MB"
        done
    fi
done
echo "workflow: the grid of shards x reference parts equals one run"
