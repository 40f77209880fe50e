#!/usr/bin/env bash
# Starts and closes the program 200 times (or $1) while a virtual iPhone is plugged and unplugged at
# random moments, under the sanitizer build when it exists (scripts/build asan-ubsan), else the
# default one. Every run must end by itself with exit code 0 and no sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-200}
preset=default
[ -x build/asan-ubsan/tests/exit_cycles_test ] && preset=asan-ubsan
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
echo "exit cycles: $cycles on build/$preset"
KELM_EXIT_CYCLES=$cycles "build/$preset/tests/exit_cycles_test"
