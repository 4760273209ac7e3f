#!/bin/sh
# Maps the bundled lambda phage reads against the lambda phage genome.
set -eu
build_dir=${1:-build}
out_dir=${DEMO_OUT:-demo-output}
mkdir -p "$out_dir"
"$build_dir/kelvane" -t 3 -o "$out_dir/output.tsv" examples/lambda_virus.fa examples/lambda_longreads.fq.gz
echo
echo "Demo finished: the NAMs of the 300 example reads are in $out_dir/output.tsv"
head -n 8 "$out_dir/output.tsv"
