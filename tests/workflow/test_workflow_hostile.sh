#!/bin/sh
# The Snakemake workflow under hostile use, one row per case:
# - configurations refused before any job runs (an output that is an input or
#   one of the workflow's own files, counts that are not whole numbers, no
#   program to run), each with one
#   'kelvane: error: ' line, status 1 and the inputs unchanged;
# - read files that kelvane refuses, which the read splitter refuses with
#   kelvane's own message (records counted from the start of the file);
# - the joining step, which leaves the old output and no temporary file when
#   it fails;
# - the program built in the repository, found when none is on the PATH.
#   test_workflow_hostile.sh KELVANE REPOSITORY
set -eu
kelvane=$1
repo=$2
split=$repo/workflow/scripts/split_reads.py
join=$repo/workflow/scripts/join_pieces.py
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
# exactly one line of the log begins 'kelvane: error: ', and it holds $2
one_error_line() {  # log expected
    [ "$(grep -c '^kelvane: error: ' "$1")" = 1 ] && grep '^kelvane: error: ' "$1" | grep -qF -- "$2"
}

cp "$repo/examples/lambda_virus.fa" "$work/ref.fa"
printf '@r1\nGAATTCTTCGCTTTGCAGGGTGAAGATCGGAGCG\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n@r2\nACGT\n+\nIIII\n' >"$work/two.fq"
ln "$work/ref.fa" "$work/hard.fa"
ln "$work/two.fq" "$work/hard.fq"
ln -s ref.fa "$work/soft.fa"
ln -s "$work/two.fq" "$work/soft.fq"
mkdir "$work/wd" "$work/wd/sub"
sums() { cksum "$work/ref.fa" "$work/two.fq"; }
sums >"$work/sums"

# --- Refused when the Snakefile is read: no job runs, the inputs stay.
refused() {  # name expected [--config KEY=VALUE ... and other snakemake options]
    name=$1 expected=$2
    shift 2
    if snakemake -s "$repo/workflow/Snakefile" -d "$work/wd" --cores 2 \
        --config reference="$work/ref.fa" reads="$work/two.fq" output=out.tsv kelvane="$kelvane" \
        "$@" >"$work/$name.log" 2>&1; then
        fail "$name: accepted"
    fi
    one_error_line "$work/$name.log" "$expected" || { cat "$work/$name.log" >&2; fail "$name: not one line with '$expected'"; }
    ! grep -q '^\(local\)\{0,1\}rule ' "$work/$name.log" || fail "$name: a job ran"
    sums | cmp -s - "$work/sums" || fail "$name: an input changed"
}
# the output is an input: by name, relative to the working directory, through
# a link, or a hard link (device and inode); -F forces every job but is refused too
refused output-is-reference "output file '$work/ref.fa' is the reference file '$work/ref.fa'; it is not overwritten" \
    output="$work/ref.fa"
refused output-is-reads "output file '$work/two.fq' is the query file '$work/two.fq'; it is not overwritten" \
    output="$work/two.fq"
refused output-is-reads-forced "is the query file" output="$work/two.fq" -F
refused output-is-reference-forced "is the reference file" output="$work/ref.fa" -F
refused output-relative-name "output file '../ref.fa' is the reference file" output=../ref.fa
refused output-relative-dotted "is the query file" output=sub/../../two.fq
refused output-symlink-to-reference "output file '$work/soft.fa' is the reference file" output="$work/soft.fa"
refused output-symlink-to-reads "is the query file" output="$work/soft.fq"
refused output-hard-link-to-reference "output file '$work/hard.fa' is the reference file" output="$work/hard.fa"
refused output-hard-link-to-reads "output file '$work/hard.fq' is the query file" output="$work/hard.fq"
refused reads-symlink-to-output "is the query file '$work/soft.fq'" reads="$work/soft.fq" output="$work/two.fq"
# counts are plain whole numbers of at least 1, never rounded
refused shards-fraction "shards must be a whole number of at least 1, not '2.5'" shards=2.5
refused shards-whole-float "shards must be a whole number of at least 1, not '2.0'" shards=2.0
refused shards-zero "shards must be a whole number of at least 1, not '0'" shards=0
refused shards-negative "shards must be a whole number of at least 1, not '-2'" shards=-2
refused shards-suffix "shards must be a whole number of at least 1, not '2x'" shards=2x
refused shards-boolean "shards must be a whole number of at least 1, not 'True'" shards=True
refused shards-word "shards must be a whole number of at least 1, not 'true'" shards=true
refused shards-empty "shards must be a whole number of at least 1, not ''" shards=
refused threads-fraction "threads must be a whole number of at least 1, not '1.5'" threads=1.5
refused threads-zero "threads must be a whole number of at least 1, not '0'" threads=0
refused reference-parts-zero "reference_parts must be a whole number of at least 1, not '0'" reference_parts=0
refused reference-parts-fraction "reference_parts must be a whole number of at least 1, not '1.5'" reference_parts=1.5
refused reference-parts-boolean "reference_parts must be a whole number of at least 1, not 'False'" reference_parts=False
refused reference-parts-word "reference_parts must be a whole number of at least 1, not 'x'" reference_parts=x
# the parts are the workflow's: its jobs set --part and --merge, and the key
# reference_parts sets --parts (and, above 1, leaves no room for a budget)
for parts in 1 3; do
    refused "part-in-options-$parts" "options: --part is not for the workflow" reference_parts=$parts options="--part 1"
    refused "merge-in-options-$parts" "options: --merge is not for the workflow" reference_parts=$parts options="-L 3 --merge x.nams"
    refused "parts-in-options-$parts" "options: --parts is not for the workflow (use the 'reference_parts' key)" \
        reference_parts=$parts options="--parts 2"
done
refused max-memory-with-parts "options: --max-memory is not for the workflow with reference_parts" \
    reference_parts=2 options="--max-memory 4G"
printf 'shards: "2.5"\n' >"$work/string.yaml"
refused shards-string-fraction "shards must be a whole number of at least 1, not '2.5'" --configfile "$work/string.yaml"
printf 'shards: yes\n' >"$work/yes.yaml"
refused shards-yaml-boolean "shards must be a whole number of at least 1, not 'True'" --configfile "$work/yes.yaml"
# required keys, and a program that is not there
refused output-missing "the configuration needs 'output'" output=
refused kelvane-not-on-path "kelvane 'no-such-kelvane' is not on the PATH" kelvane=no-such-kelvane
refused kelvane-not-a-file "kelvane 'bin/kelvane' is not an executable file ('$work/wd/bin/kelvane')" kelvane=bin/kelvane
# kelvane tells how it reads the options: a short option by its first letter,
# its value the next word; a program that cannot tell is refused
refused output-option-by-first-letter "options: -ofile is not for the workflow (the output of every piece)" \
    options="-k 15 -ofile x.tsv"
refused value-is-the-next-word "options: -t is not for the workflow" options="-k15 -S -t 2"
refused kelvane-cannot-tell "kelvane '/bin/true' cannot tell how it reads the options" kelvane=/bin/true options="-k 15"
# an output among the workflow's own files would be removed as temporary or made by two rules
inside="is inside the workflow's own folder"
for parts in 1 3; do
    refused "output-is-a-mapped-piece-$parts" "output file 'mapped/reads_0001.out' $inside 'mapped'" \
        reference_parts=$parts output=mapped/reads_0001.out
    refused "output-is-the-index-$parts" "output file 'index/reference.kvi' $inside 'index'" \
        reference_parts=$parts output=index/reference.kvi
    refused "output-is-a-piece-$parts" "$inside 'pieces'" reference_parts=$parts output=pieces/reads_0002.fastx
    refused "output-is-the-index-log-$parts" "$inside 'logs'" reference_parts=$parts output=logs/index.log
done
refused output-is-a-part-result "$inside 'parts'" reference_parts=2 output=parts/reads_0001.part_1.nams
refused output-is-an-own-folder "output file 'mapped' is the workflow's own folder 'mapped'" output=mapped
refused output-inside-by-absolute-name "output file '$work/wd/logs/../mapped/x.tsv' $inside 'mapped'" \
    output="$work/wd/logs/../mapped/x.tsv"

# accepted as whole numbers (a dry run)
printf 'shards: "3"\nreference_parts: 2\n' >"$work/digits.yaml"
for args in "shards=1 threads=1" "shards=12 reference_parts=3" "--configfile $work/digits.yaml"; do
    # shellcheck disable=SC2086 # the arguments are meant to split
    snakemake -n -s "$repo/workflow/Snakefile" -d "$work/wd" --cores 2 \
        --config reference="$work/ref.fa" reads="$work/two.fq" output=out.tsv kelvane="$kelvane" $args \
        >"$work/dry.log" 2>&1 || { cat "$work/dry.log" >&2; fail "'$args' refused"; }
done

# --- The read splitter refuses what kelvane refuses, with kelvane's message.
# Three good records come first, so that a record counted from the start of
# a piece would show.
printf '@g1\nACGTACGT\n+\nIIIIIIII\n@g2\nACGT\n+\nIIII\n@g3\nAC\n+\nII\n' >"$work/good.fq"
after_good() {  # file records: the good records, then these
    { cat "$work/good.fq"; printf '%b' "$2"; } >"$work/$1"
}
gzip -c "$work/good.fq" >"$work/good.fq.gz"
python3 - "$work" <<'EOF'
import sys, zlib
work = sys.argv[1]
gz = open(f"{work}/good.fq.gz", "rb").read()
def put(name, data):
    open(f"{work}/{name}", "wb").write(data)
put("trailing.fq.gz", gz + b"garbage")
put("trailing-byte.fq.gz", gz + b"x")
put("trailing-zeros.fq.gz", gz + bytes(8))
put("trailing-magic.fq.gz", gz + b"\x1f")
put("truncated.fq.gz", gz[:-9])
put("bad-crc.fq.gz", gz[:-8] + bytes([gz[-8] ^ 0xFF]) + gz[-7:])
put("bad-length.fq.gz", gz[:-4] + bytes([gz[-4] ^ 0xFF]) + gz[-3:])
put("magic-only.fq.gz", b"\x1f\x8b")
# a damaged block after two whole records: what comes before it is read
c = zlib.compressobj(6, zlib.DEFLATED, 31)
two = open(f"{work}/good.fq", "rb").read().split(b"@g3")[0]
put("bad-block.fq.gz", c.compress(two) + c.flush(zlib.Z_FULL_FLUSH) + b"\x07\x00")
EOF
printf 'reads\n' >"$work/text.fq"
after_good short-quality.fq '@r4\nACGT\n+\nIII\n'
after_good long-quality.fq '@r4\nACGT\n+\nIIIII\n'
after_good no-plus.fq '@r4\nACGT\n@r5\nAC\n+\nII\n'
after_good not-header.fq 'xyz\n'
after_good header-only.fq '@r4\n'
after_good no-plus-at-end.fq '@r4\nACGT\n'
after_good no-quality.fq '@r4\nACGT\n+\n'
after_good inside-quality.fq '@r4\nAC\nGT\n+\nII\n'
printf '>a\nACGT\n>b\nAC\n+\nGG\n' >"$work/plus-in-fasta.fa"
mkdir "$work/directory.fq"
for input in trailing.fq.gz trailing-byte.fq.gz trailing-zeros.fq.gz trailing-magic.fq.gz truncated.fq.gz \
    bad-crc.fq.gz bad-length.fq.gz magic-only.fq.gz bad-block.fq.gz text.fq short-quality.fq long-quality.fq \
    no-plus.fq not-header.fq header-only.fq no-plus-at-end.fq no-quality.fq inside-quality.fq plus-in-fasta.fa \
    directory.fq missing.fq; do
    "$kelvane" -t 1 -o "$work/single.tsv" "$work/ref.fa" "$work/$input" >/dev/null 2>"$work/single.err" &&
        fail "$input: kelvane accepted it"
    grep '^kelvane: error: ' "$work/single.err" >"$work/expected" || fail "$input: kelvane gave no error line"
    if python3 "$split" "$work/$input" 2 "$work/piece1" "$work/piece2" 2>"$work/split.err"; then
        fail "$input: the splitter accepted it"
    fi
    cmp -s "$work/split.err" "$work/expected" ||
        { cat "$work/expected" "$work/split.err" >&2; fail "$input: the splitter's message is not kelvane's"; }
    [ ! -e "$work/piece1" ] && [ ! -e "$work/piece2" ] || fail "$input: pieces left behind"
done
# kelvane's message for trailing gzip bytes, to the letter
python3 "$split" "$work/trailing.fq.gz" 2 "$work/piece1" "$work/piece2" 2>"$work/split.err" || true
grep -qxF "kelvane: error: query file '$work/trailing.fq.gz' record 4: data after the end of the gzip stream that is not another gzip member" \
    "$work/split.err" || fail "trailing gzip bytes: $(cat "$work/split.err")"
# several gzip members are one stream, cut by records
cat "$work/good.fq.gz" "$work/good.fq.gz" >"$work/members.fq.gz"
python3 "$split" "$work/members.fq.gz" 4 "$work/p1" "$work/p2" "$work/p3" "$work/p4" || fail "two gzip members"
cat "$work/p1" "$work/p2" "$work/p3" "$work/p4" >"$work/joined"
cat "$work/good.fq" "$work/good.fq" | cmp -s - "$work/joined" || fail "two gzip members do not join to the input"
[ "$(grep -c '^@g' "$work/p1")" = 2 ] && [ "$(grep -c '^@g' "$work/p4")" = 1 ] || fail "uneven pieces of two members"
# the splitter's own count
for n in 2.5 0 x; do
    if python3 "$split" "$work/good.fq" "$n" "$work/p1" 2>/dev/null; then fail "splitter N=$n accepted"; fi
done

# --- Through the workflow: the split step fails with kelvane's message, and
# nothing is mapped or joined.
if snakemake -s "$repo/workflow/Snakefile" -d "$work/gz" --cores 2 \
    --config reference="$work/ref.fa" reads="$work/trailing.fq.gz" output=out.tsv shards=2 threads=1 \
    kelvane="$kelvane" >"$work/gz.log" 2>&1; then
    fail "trailing gzip bytes: the workflow succeeded"
fi
one_error_line "$work/gz.log" "kelvane: error: query file '$work/trailing.fq.gz' record 4: data after the end of the gzip stream that is not another gzip member" ||
    { cat "$work/gz.log" >&2; fail "trailing gzip bytes: not kelvane's message"; }
! grep -q '^rule map_piece:' "$work/gz.log" || fail "trailing gzip bytes: pieces were mapped"
[ ! -e "$work/gz/out.tsv" ] || fail "trailing gzip bytes: an output was written"

# --- The joining step: an output appears whole or not at all.
printf 'old\n' >"$work/old.tsv"
printf 'a\n' >"$work/j1"
if python3 "$join" "$work/old.tsv" "$work/j1" "$work/no-such-piece" 2>"$work/join.err"; then
    fail "join with a missing piece succeeded"
fi
one_error_line "$work/join.err" "cannot read piece '$work/no-such-piece'" || fail "join: $(cat "$work/join.err")"
[ "$(cat "$work/old.tsv")" = old ] || fail "join: a failed join changed the output"
[ -z "$(find "$work" -maxdepth 1 -name '.kelvane-*')" ] || fail "join: temporary file left"
if python3 "$join" "$work/no-such-dir/out.tsv" "$work/j1" 2>"$work/join.err"; then fail "join into no directory"; fi
one_error_line "$work/join.err" "cannot write output file '$work/no-such-dir/out.tsv'" || fail "join: $(cat "$work/join.err")"
python3 "$join" "$work/old.tsv" "$work/j1" "$work/j1" || fail "join"
[ "$(cat "$work/old.tsv")" = "a
a" ] || fail "join: wrong output"

# --- No kelvane on the PATH: the one built in the repository, or an error
# that says where it looked. A copy of the workflow in a repository of its own.
mkdir -p "$work/repo"
cp -r "$repo/workflow" "$work/repo/workflow"
bare_path=$(dirname "$(command -v snakemake)"):$(dirname "$(command -v python3)"):/usr/bin:/bin
if PATH=$bare_path command -v kelvane >/dev/null 2>&1; then
    echo "workflow: a kelvane on the PATH; the cases without one are left out"
else
    if PATH=$bare_path snakemake -s "$work/repo/workflow/Snakefile" -d "$work/built" --cores 2 \
        --config reference="$work/ref.fa" reads="$work/two.fq" output=out.tsv >"$work/none.log" 2>&1; then
        fail "no kelvane anywhere: accepted"
    fi
    one_error_line "$work/none.log" "kelvane: error: kelvane is neither on the PATH nor built in the repository ('$work/repo/build/kelvane')" ||
        { cat "$work/none.log" >&2; fail "no kelvane anywhere: not where it looked"; }
    mkdir "$work/repo/build"
    ln -s "$kelvane" "$work/repo/build/kelvane"
    PATH=$bare_path snakemake -s "$work/repo/workflow/Snakefile" -d "$work/built" --cores 2 \
        --config reference="$work/ref.fa" reads="$work/two.fq" output=out.tsv shards=2 threads=1 \
        >"$work/built.log" 2>&1 || { cat "$work/built.log" >&2; fail "the kelvane of the repository was not found"; }
    "$kelvane" -t 1 -o "$work/single.tsv" "$work/ref.fa" "$work/two.fq" >/dev/null 2>&1
    cmp "$work/built/out.tsv" "$work/single.tsv" || fail "the repository's kelvane: output differs from one run"
fi
sums | cmp -s - "$work/sums" || fail "an input changed"
echo "workflow: hostile configurations and inputs refused"
