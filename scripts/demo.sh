#!/bin/sh
# Maps the bundled lambda phage reads against the lambda phage genome, as
# text records and as PAF, and draws the PAF as a dot plot.
set -eu
build_dir=${1:-build}
out_dir=${DEMO_OUT:-demo-output}
mkdir -p "$out_dir"
"$build_dir/kelvane" -t 3 -o "$out_dir/output.tsv" examples/lambda_virus.fa examples/lambda_longreads.fq.gz
"$build_dir/kelvane" -t 3 --paf -o "$out_dir/output.paf" examples/lambda_virus.fa \
    examples/lambda_longreads.fq.gz >/dev/null
./scripts/kelvane-dotplot "$out_dir/output.paf" "$out_dir/dotplot.png"
echo
echo "Demo finished: the NAMs of the 300 example reads are in $out_dir/output.tsv"
echo "(as PAF in $out_dir/output.paf, drawn in $out_dir/dotplot.png)"
head -n 8 "$out_dir/output.tsv"
