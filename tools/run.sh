#!/bin/sh
# Installs what is missing, builds, and starts the simulator.
# Extra arguments go to the program (see ./build/app/vorlak --help).
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
# Only the program: the test suite is built by tools/test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vorlak
exec ./build/app/vorlak "$@"
