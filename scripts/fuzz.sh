#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one for a bounded time on a
# copy of its seed corpus under tests/fuzz/corpus.
#
#   scripts/fuzz.sh [seconds-per-target]      (default 60)
#
# KELVANE_FUZZ_BUILD_DIR overrides the build directory (default build-fuzz),
# KELVANE_FUZZ_TARGETS the space-separated list of targets to run. Fails when
# a target crashes, reports a broken invariant, leaks, times out or runs out
# of memory; the input that did it is kept under <build>/fuzz-artifacts/.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets="${KELVANE_FUZZ_TARGETS:-fuzz_settings fuzz_references fuzz_query_reader fuzz_seeding fuzz_nams fuzz_index_file fuzz_part_results fuzz_part_index_file}"

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found (Debian: apt-get install clang libclang-rt-dev libomp-dev)" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
failed=()

for target in $targets; do
    bin="$build/tests/fuzz/$target"
    mkdir -p "$work/$target" "$artifacts/$target"
    cp "$root/tests/fuzz/corpus/$target/"* "$work/$target/"
    args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$artifacts/$target/")
    dict="$root/tests/fuzz/$target.dict"
    [ -f "$dict" ] && args+=(-dict="$dict")
    # The unique-seed NAM builder writes a line to standard output per call.
    [ "$target" = fuzz_nams ] && args+=(-close_fd_mask=1)
    log="$work/$target.log"
    echo "== $target: ${seconds} s"
    if "$bin" "${args[@]}" "$work/$target" >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "   ok, ${runs:-?} executions"
    else
        echo "   FAILED; the last lines of its log:"
        tail -n 40 "$log" | sed 's/^/   | /'
        echo "   the input is kept in $artifacts/$target/"
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz.sh: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: every target ran ${seconds} s without a finding"
