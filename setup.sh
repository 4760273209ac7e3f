#!/bin/sh
# Set-up on a bare Debian 12 machine, from a copy of the repository: installs
# what is missing with apt-get (as root directly, otherwise through sudo),
# builds, and runs the demo or the whole test suite.
#   ./setup.sh demo    builds, maps the bundled lambda phage example
#   ./setup.sh test    builds, runs the test suite through ctest
# JOBS=N sets the parallel build and test jobs (default: the cores).
set -eu
cd "$(dirname "$0")"
case "${1:-}" in
    demo | test) ;;
    *)
        echo "usage: $0 demo|test" >&2
        exit 2
        ;;
esac
# JOBS: parallel build and test jobs (default: the cores)
jobs="${JOBS:-$(nproc)}"
case "$jobs" in
    '' | *[!0-9]* | 0*)
        echo "$0: JOBS must be a whole number of at least 1, not '$jobs'" >&2
        exit 2
        ;;
esac
# make itself may be missing; the make targets install the rest
./scripts/install-deps.sh "$1"
exec make "$1" JOBS="$jobs"
