#!/bin/sh
# mmdebstrap customize hook: $1 is the image's root, $1/tmp/essential.list the packages the
# bare system had before the simulator's. Removes what the headless simulator never loads:
# QtMultimedia's media backends (sound goes to PulseAudio through QtMultimedia itself, a
# headless run never opens these plugins) and every package that came in with the simulator
# but owns no library the program or a Qt plugin it can load links, nor the data it reads
# (fonts and their configuration). The Mesa drivers, LLVM, codecs and GStreamer go this way.
set -e
root=$1
rm -f "$root"/usr/lib/x86_64-linux-gnu/qt6/plugins/multimedia/*.so
objects=$(cd "$root" && find usr/lib/x86_64-linux-gnu/qt6/plugins -name '*.so' | sed 's|^|/|')
libraries=$(for object in /usr/bin/vorlak $objects; do
    echo "$object"
    chroot "$root" ldd "$object" | awk '$3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
done | sort -u)
needed=$(for library in $libraries; do
    real=$(chroot "$root" readlink -f "$library")
    chroot "$root" dpkg-query -S "$real" 2>/dev/null || chroot "$root" dpkg-query -S "$library"
done | cut -d: -f1 | sort -u)
# Qt's TLS plugin loads libssl3 at start (the program serves no TLS, but Qt warns without it).
data="vorlak fonts-liberation fonts-dejavu-core fontconfig fontconfig-config libssl3"
# The bare system's /usr is merged already: the tool that merged it and the Perl it runs on go.
merge_tools="usrmerge libfile-find-rule-perl libnumber-compare-perl libtext-glob-perl perl \
perl-modules-5.36 libperl5.36"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$root/tmp/installed.list"
keep=$( (grep -vxF "$(printf '%s\n' $merge_tools)" "$root/tmp/essential.list"
    printf '%s\n' $needed $data) | sort -u)
remove=$(echo "$keep" | comm -23 "$root/tmp/installed.list" -)
echo "trim-rootfs: removing $(echo $remove | wc -w) packages:" $remove >&2
# dpkg names every dependency it breaks on purpose here: its words are shown only if it fails.
# shellcheck disable=SC2086
if ! chroot "$root" dpkg --purge --force-depends $remove >"$root/tmp/purge.log" 2>&1; then
    cat "$root/tmp/purge.log" >&2
    exit 1
fi
rm -f "$root/tmp/purge.log"
rm -f "$root/tmp/essential.list" "$root/tmp/installed.list"
# The font cache anew for the fonts that are left, so no instance builds one of its own.
chroot "$root" fc-cache --system-only --really-force
# Nothing may be missing now: every library the program and its plugins link resolves.
for object in /usr/bin/vorlak $objects; do
    if chroot "$root" ldd "$object" | grep 'not found'; then
        echo "trim-rootfs: $object lacks a library" >&2
        exit 1
    fi
done
