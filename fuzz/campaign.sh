#!/usr/bin/env bash
# One libFuzzer campaign on one target, merged back into the target's corpus.
#   fuzz/campaign.sh TARGET SECONDS [SCRATCH]
# Builds TARGET in build-fuzz (clang, ASan+UBSan) when needed, then runs it at the lowest
# priority on one core for SECONDS. What it finds goes to the scratch folder SCRATCH (by
# default $TMPDIR/ruelle-fuzz/TARGET, kept between runs, so that a campaign can be spread
# over several runs): new inputs to SCRATCH/corpus, failing ones to SCRATCH/crash-* and the
# like, the output to SCRATCH/run-<time>.log. The corpus fuzz/corpus/TARGET is then replaced
# by the smallest set of its files and the scratch corpus that adds to the coverage of its
# subfolders (-merge=1); the subfolders are kept as they are: seeds/ holds the table tests'
# inputs, findings/ the inputs of fixed faults, each a case that coverage alone would not keep.
# Prints the run's record (target, seconds, final cov, findings); exits with 1 on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/campaign.sh TARGET SECONDS [SCRATCH]}
seconds=${2:?usage: fuzz/campaign.sh TARGET SECONDS [SCRATCH]}
scratch=${3:-${TMPDIR:-/tmp}/ruelle-fuzz/$target}
corpus=fuzz/corpus/$target

[ -f build-fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "$target" >/dev/null
binary=build-fuzz/fuzz/$target

# An input that takes 10 s is a finding (libFuzzer's default, 1,200 s, could never fire
# within a campaign).
options=(-timeout=10)
case $target in
  fuzz_multipart | fuzz_disposition | fuzz_field_reader) options+=(-dict=fuzz/multipart.dict) ;;
  fuzz_request_forming) options+=(-dict=fuzz/request_forming.dict) ;;
  # Past the server's 64 KiB header limit, so that the limit itself is reached.
  fuzz_request_reader) options+=(-max_len=139264) ;;
esac

# The inputs libFuzzer writes when a run fails: a crash, a leak, a timeout, too much memory.
count_findings() {
  find "$scratch" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
    wc -l
}

mkdir -p "$scratch/corpus" "$corpus"
log=$scratch/run-$(date +%Y%m%d-%H%M%S).log
before=$(count_findings)
status=0
nice -n 19 "$binary" -max_total_time="$seconds" -fork=0 -print_final_stats=1 -artifact_prefix="$scratch/" \
  "${options[@]}" "$scratch/corpus" "$corpus" >"$log" 2>&1 || status=$?
cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
findings=$(($(count_findings) - before))

# The inputs kept in subfolders go first into the merge's output, so that it adds only
# what they do not already cover; they are taken out again before the result is moved in.
merged=$(mktemp -d)
trap 'rm -rf "$merged"' EXIT
find "$corpus" -mindepth 2 -type f -exec cp -t "$merged" {} +
kept=$(ls "$merged")
nice -n 19 "$binary" -merge=1 "${options[@]}" "$merged" "$corpus" "$scratch/corpus" >"$log.merge" 2>&1
if [ -n "$kept" ]; then (cd "$merged" && rm -f -- $kept); fi
find "$corpus" -maxdepth 1 -type f -delete
find "$merged" -maxdepth 1 -type f -exec mv -t "$corpus" {} +

echo "$target: ${seconds}s, final ${cov:-cov: ?}, findings: $findings, corpus $(find "$corpus" -maxdepth 1 -type f | wc -l) files ($(du -sh "$corpus" | cut -f1)), log $log"
[ "$status" -eq 0 ] && [ "$findings" -eq 0 ]
