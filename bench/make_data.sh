#!/bin/sh
# Rebuilds the benchmark data under bench/data from Debian's kleborate-examples
# package and the seeded simulator; the same files on every run.
#   bench/make_data.sh <simulate-binary>
#   bench/make_data.sh --human <simulate-binary>
# --human makes only the human-size set instead: human.fa (3.1 Gb, 24
# chromosomes) and human_long.fa (0.05x long reads), a few minutes on 3 cores
# and about 3.3 GB of disk.
set -eu
human=
if [ "${1:-}" = --human ]; then
    human=1
    shift
fi
sim=$1
cd "$(dirname "$0")"
mkdir -p data
cd data
if [ -n "$human" ]; then
    # written under a temporary name, so that an interrupted run leaves no
    # file that a later run would take as complete
    if [ ! -f human.fa ]; then
        "$sim" human human.fa.tmp 41 3
        mv human.fa.tmp human.fa
    fi
    if [ ! -f human_long.fa ]; then
        "$sim" long human.fa human_long.fa.tmp 0.05 8000 0.05 42
        mv human_long.fa.tmp human_long.fa
    fi
    ls -l human.fa human_long.fa
    exit 0
fi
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
