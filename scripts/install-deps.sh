#!/bin/sh
# Installs the Debian packages that building and testing Kelvane needs, when
# they are missing. Uses sudo when not run as root.
#   scripts/install-deps.sh            building and the test suite
#   scripts/install-deps.sh checks     also clang with its sanitizer and OpenMP
#                                      runtimes, for the sanitizer and fuzzing runs
set -eu
packages="g++ cmake make zlib1g-dev libhts-dev robin-map-dev libgomp1 libgtest-dev"
if [ "${1:-}" = checks ]; then
    packages="$packages clang libclang-rt-14-dev libomp-14-dev"
fi
missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
echo "Installing missing Debian packages:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
