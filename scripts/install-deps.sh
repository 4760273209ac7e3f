#!/bin/sh
# Installs the Debian packages that Kelvane needs, when they are missing, with
# apt-get: as root directly, otherwise through sudo.
#   scripts/install-deps.sh          building (the build also compiles the tests)
#   scripts/install-deps.sh demo     building and the demo (with its dot plot)
#   scripts/install-deps.sh test     building and the whole test suite
#   scripts/install-deps.sh checks   the test suite, and clang with its sanitizer
#                                    and OpenMP runtimes, for the sanitizer and
#                                    fuzzing runs
# Each set is one list below; a new tool of a test goes into test_packages.
set -eu

# the Python module (built with the programs) needs pybind11, the Python
# headers and numpy
build_packages="g++ cmake make zlib1g-dev libxxhash-dev robin-map-dev libgomp1 libgtest-dev pybind11-dev python3-pybind11 python3-dev python3-numpy"
# kelvane-dotplot and kelvane-compare draw with matplotlib
dotplot_packages="python3 python3-matplotlib"
# the end-to-end tests render the man pages, run kelvane-dotplot,
# kelvane-compare and the Snakemake workflow
test_packages="man-db snakemake $dotplot_packages"
checks_packages="clang libclang-rt-14-dev libomp-14-dev"

case "${1:-build}" in
    build) packages="$build_packages" ;;
    demo) packages="$build_packages $dotplot_packages" ;;
    test) packages="$build_packages $test_packages" ;;
    checks) packages="$build_packages $test_packages $checks_packages" ;;
    *)
        echo "usage: $0 [build|demo|test|checks]" >&2
        exit 2
        ;;
esac

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing Debian packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "install-deps.sh: installing$missing needs root or sudo; run this as root or install sudo" >&2
    exit 1
fi
$sudo apt-get update -q
# shellcheck disable=SC2086 # the list is meant to split into words
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $missing
