#!/bin/sh
# Rebuilds the benchmark data under bench/data from Debian's kleborate-examples
# package and the seeded simulator; the same files on every run.
#   bench/make_data.sh <simulate-binary>
set -eu
sim=$1
cd "$(dirname "$0")"
mkdir -p data
cd data
if [ ! -f kleb_ref.fa ]; then
    rm -rf pkg && mkdir pkg
    (cd pkg && apt-get download kleborate-examples >/dev/null 2>&1 && dpkg -x kleborate-examples_*.deb x)
    src=pkg/x/usr/share/doc/kleborate/examples/data
    xz -dc "$src/Klebs_HS11286.fna.xz" > kleb_ref.fa     # reference strain
    xz -dc "$src/NTUH-K2044.fna.xz" > kleb_other.fa      # another strain, for the short reads
    rm -rf pkg
fi
[ -f kleb_long.fa ] || "$sim" long kleb_ref.fa kleb_long.fa 10 8000 0.05 11
[ -f kleb_short.fa ] || "$sim" short kleb_other.fa kleb_short.fa 400000 150 0.01 12
[ -f syn50.fa ] || "$sim" genome syn50.fa 50 21
[ -f syn200.fa ] || "$sim" genome syn200.fa 200 22
[ -f syn50_long.fa ] || "$sim" long syn50.fa syn50_long.fa 1 8000 0.05 23
[ -f syn200_long.fa ] || "$sim" long syn200.fa syn200_long.fa 1 8000 0.05 24
[ -f repeat_ref.fa ] || "$sim" repeat repeat_ref.fa repeat_queries.fa 31
# the short-read workload: the first 200,000 reads
[ -f kleb_short200k.fa ] || awk '/^>/ {n++} n <= 200000' kleb_short.fa > kleb_short200k.fa
ls -l
