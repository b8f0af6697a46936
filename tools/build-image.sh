#!/bin/sh
# Builds the container image localhost/vorlak:<version> (and :latest) from Debian 12 packages
# and the built package (build-package/vorlak_*.deb, or the .deb given as the first argument):
# mmdebstrap makes the root file system from the machine's own Debian mirror, buildah makes it an
# image from scratch. Nothing is pulled from a container registry. Needs root, mmdebstrap and
# buildah (tools/install-deps.sh --container). VORLAK_MIRROR names another Debian mirror,
# VORLAK_IMAGE another image name.
set -e
cd "$(dirname "$0")/.."
deb=${1:-$(ls build-package/vorlak_*.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "build-image: no package: run tools/build-package.sh first" >&2; exit 1; }
deb=$(realpath "$deb")
image=${VORLAK_IMAGE:-localhost/vorlak}
version=$(dpkg-deb -f "$deb" Version)

# The mirror the machine's apt uses (deb822 sources first, then a one-line sources.list).
mirror=${VORLAK_MIRROR:-$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)}
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
container=deploy/container
start=$(date +%s)
# apt installs the package from inside the new root, so it lies there too (in its /tmp, which is
# emptied at the end), at the same path as outside.
mkdir "$work/package"
cp "$deb" "$work/package/"
deb=$work/package/$(basename "$deb")
# Without recommends (mmdebstrap's default), documents, man pages and message catalogues: a
# headless simulator reads none of them. The copyright files stay.
mmdebstrap --mode=root --variant=essential --quiet \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/lintian/*' \
    --include="$deb" \
    --essential-hook='chroot "$1" dpkg-query -W -f "\${Package}\n" | sort >"$1/tmp/essential.list"' \
    --essential-hook="mkdir -p \"\$1$work\" && cp -r $work/package \"\$1$work/\"" \
    --customize-hook="sh $container/trim-rootfs.sh \"\$1\"" \
    --customize-hook="install -m 755 $container/vorlak-container $container/vorlak-health \"\$1/usr/local/bin/\"" \
    --customize-hook='echo "vorlak:x:10001:10001:Vorlak simulator:/var/lib/vorlak:/usr/sbin/nologin" >>"$1/etc/passwd"' \
    --customize-hook='echo "vorlak:x:10001:" >>"$1/etc/group"' \
    --customize-hook='install -d -m 750 -o 10001 -g 10001 "$1/var/lib/vorlak"' \
    --customize-hook='rm -rf "$1"/var/cache/apt "$1"/var/cache/debconf/*-old "$1"/var/log/* "$1"/tmp/*' \
    bookworm "$work/rootfs.tar" "deb $mirror bookworm main"
echo "build-image: root file system in $(($(date +%s) - start)) s," \
    "$(($(stat -c %s "$work/rootfs.tar") / 1048576)) MiB" >&2

# Docker's format, not OCI's: only it carries the health check.
export BUILDAH_FORMAT=docker
ctr=$(buildah from scratch)
buildah add --quiet "$ctr" "$work/rootfs.tar" / >/dev/null
buildah config --user 10001:10001 --workingdir /var/lib/vorlak --volume /var/lib/vorlak \
    --env QT_QPA_PLATFORM=offscreen --env VORLAK_PORT=10001 \
    --port 10001/tcp --port 8080/tcp \
    --entrypoint '["/usr/local/bin/vorlak-container"]' --cmd '' --stop-signal SIGTERM \
    --healthcheck 'CMD /usr/local/bin/vorlak-health' --healthcheck-interval 10s \
    --healthcheck-start-period 10s --healthcheck-timeout 5s --healthcheck-retries 3 \
    --label org.opencontainers.image.title=vorlak \
    --label "org.opencontainers.image.version=$version" "$ctr"
buildah commit --quiet --format docker --rm "$ctr" "$image:$version" >/dev/null
buildah tag "$image:$version" "$image:latest"
# The images this replaced, now without a name.
podman image prune -f --filter label=org.opencontainers.image.title=vorlak >/dev/null
echo "build-image: $image:$version, $(podman image inspect --format '{{.Size}}' "$image:$version" |
    awk '{ printf "%d MB", $1 / 1000000 }') in $(($(date +%s) - start)) s" >&2
