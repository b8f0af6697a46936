#!/bin/sh
# Builds the Debian package into build-package/ (vorlak_<version>_amd64.deb) with the flags
# Debian builds its own packages with (dpkg-buildflags with every hardening feature: fortified
# functions, stack protector, read-only relocations bound at start). ./build keeps its plain
# flags; only the program and the package's files are built here, not the tests. Arguments go
# to cmake (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -e
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Given on the command line, not through the environment, so a reconfigure keeps them; CMake
# has no CPPFLAGS of its own, so they go before the compiler's flags.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAK_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build build-package --target vorlak vorlak_manpage vorlak_changelog
rm -f build-package/vorlak_*.deb
(cd build-package && cpack >/dev/null)
ls build-package/vorlak_*.deb
