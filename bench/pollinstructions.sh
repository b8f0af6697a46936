#!/bin/sh
# Instructions the machine spends on one poll, without and with the counters of GET /metrics:
# callgrind counts two runs of bench/pollbench (N1 and N2 polls) each way; the difference of
# their totals over N2 - N1 leaves out start-up and end.
#
#   bench/pollinstructions.sh [BUILD_DIR] [N1] [N2]
set -e
build=${1:-build}
n1=${2:-2000}
n2=${3:-12000}
bench="$build/bench/pollbench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
total() { # N [--metrics]: the run's instruction count
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bench" "$@" >/dev/null 2>"$out/log"
    sed -n 's/^==[0-9]*== Collected : //p' "$out/log"
}
for mode in "" --metrics; do
    a=$(total "$n1" $mode)
    b=$(total "$n2" $mode)
    echo "instructions per poll${mode:+ with $mode}: $(( (b - a) / (n2 - n1) )) ($a for $n1 polls, $b for $n2)"
done
