#!/bin/sh
# Checks the container image (tools/build-image.sh) as a CI service container and a cluster run
# it: at most 300 MB; started with podman, it answers a host's poll through its published
# machine port, reports healthy, keeps the HTTP front's token, and stops on SIGTERM with its
# settings written into its volume; then the Kubernetes manifest's StatefulSet, as two pods with
# their own volumes (tools/statefulset-pods.py) under `podman kube play`, each answering a poll
# through its published port, and both stopped with their settings written.
# Needs root, podman and runc (tools/install-deps.sh --container).
set -e
cd "$(dirname "$0")/.."
image=${VORLAK_IMAGE:-localhost/vorlak}:latest
# This machine's podman runs with runc, cgroupfs and explicit limits; the file says so for the
# kube pods too.
export CONTAINERS_CONF="$PWD/deploy/container/containers-ci.conf"
name=vorlak-check-$$
volume=vorlak-check-$$
set=vorlak-check-$$
token=check-$$-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
pods=$(mktemp)
# podman's own complaints (no systemd here to time its health checks: CI runs them itself) are
# shown only when a step fails.
podman_log=$(mktemp)
fail() {
    cat "$podman_log" >&2
    echo "check-image: $*" >&2
    exit 1
}
cleanup() {
    podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
    podman kube down "$pods" >/dev/null 2>&1 || true
    podman volume rm -f "$volume" "data-$set-0" "data-$set-1" >/dev/null 2>&1 || true
    rm -f "$pods" "$podman_log"
}
trap cleanup EXIT

# PORT: waits (at most 60 s) until the machine behind 127.0.0.1:PORT answers a status poll
# with the fresh machine's ACK "P".
poll() {
    PYTHONPATH=python /usr/bin/python3 - "$1" <<'PY'
import sys, time
from vorlak_rig import Host, HostError
port, deadline = int(sys.argv[1]), time.monotonic() + 60
while True:
    try:
        with Host(port, timeout=5) as host:
            status = host.poll()
        break
    except (OSError, HostError) as error:
        if time.monotonic() > deadline:
            sys.exit(f"check-image: nothing answers a poll on port {port}: {error}")
        time.sleep(0.5)
if status.raw != b"\x06P":
    sys.exit(f"check-image: port {port} answered {status.raw!r}, not ACK P")
PY
}
# URL [TOKEN]: the HTTP status code of a GET.
http_status() {
    /usr/bin/python3 - "$@" <<'PY'
import sys, urllib.error, urllib.request
request = urllib.request.Request(sys.argv[1])
if len(sys.argv) > 2:
    request.add_header("Authorization", f"Bearer {sys.argv[2]}")
try:
    print(urllib.request.urlopen(request, timeout=10).status)
except urllib.error.HTTPError as error:
    print(error.code)
PY
}
# VOLUME: the settings file the program wrote into the named volume at its close.
settings_written() {
    ini="$(podman volume inspect --format '{{.Mountpoint}}' "$1")/Vorlak.ini"
    grep -q '^Port=10001$' "$ini" || fail "no settings written into volume $1"
}

size=$(podman image inspect --format '{{.Size}}' "$image")
[ "$size" -lt 300000000 ] || fail "the image grew to $((size / 1000000)) MB (at most 300 MB)"
start=$(date +%s)
podman run -d --name "$name" --cap-drop ALL --security-opt no-new-privileges \
    -v "$volume:/var/lib/vorlak" -p 127.0.0.1::10001 -p 127.0.0.1::8080 \
    -e VORLAK_HTTP_PORT=8080 -e VORLAK_HTTP_TOKEN="$token" "$image" >/dev/null 2>>"$podman_log" ||
    fail "the container did not start"
machine=$(podman port "$name" 10001/tcp | sed 's/.*://')
http=$(podman port "$name" 8080/tcp | sed 's/.*://')
poll "$machine"
podman healthcheck run "$name" 2>/dev/null || fail "the health check failed"
[ "$(http_status "http://127.0.0.1:$http/healthz" "$token")" = 200 ] || fail "/healthz is not 200"
[ "$(http_status "http://127.0.0.1:$http/api/state")" = 401 ] || fail "no token, yet no 401"
podman stop -t 30 "$name" >/dev/null 2>&1
[ "$(podman inspect --format '{{.State.ExitCode}}' "$name")" = 0 ] ||
    fail "exit status $(podman inspect --format '{{.State.ExitCode}}' "$name") after SIGTERM"
settings_written "$volume"
podman logs "$name" 2>&1 | grep 'vorlak: error' && fail "the container reported errors"
echo "check-image: the container answered, was healthy and closed on SIGTERM" \
    "($(($(date +%s) - start)) s)"

start=$(date +%s)
ports=$(/usr/bin/python3 -c 'import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))')
# shellcheck disable=SC2086
tools/statefulset-pods.py --name "$set" deploy/kubernetes/vorlak.yaml $ports >"$pods"
podman kube play "$pods" >/dev/null 2>>"$podman_log" || fail "podman kube play failed"
for port in $ports; do
    poll "$port"
done
for pod in "$set-0" "$set-1"; do
    podman healthcheck run "$pod-vorlak" 2>/dev/null || fail "$pod: the health check failed"
done
# Debian 12's podman (4.3) kills a pod's containers at once on `kube down`; stopping the pods
# first sends SIGTERM and waits, as a cluster does within terminationGracePeriodSeconds.
podman pod stop -t 30 "$set-0" "$set-1" >/dev/null 2>&1
for pod in "$set-0" "$set-1"; do
    [ "$(podman inspect --format '{{.State.ExitCode}}' "$pod-vorlak")" = 0 ] ||
        fail "$pod: exit status $(podman inspect --format '{{.State.ExitCode}}' "$pod-vorlak")"
done
podman kube down "$pods" >/dev/null 2>&1
settings_written "data-$set-0"
settings_written "data-$set-1"
echo "check-image: the manifest's two pods answered and closed with their settings" \
    "($(($(date +%s) - start)) s)"
