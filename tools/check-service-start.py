#!/usr/bin/env python3
"""Starts the program the way a systemd unit file starts it, without systemd: its ExecStart
line and Environment= settings with the instance name filled in, as an unprivileged user of its
own (DynamicUser=) with the unit's supplementary groups, its umask and its state folder (made
and owned as StateDirectory= would), then checks that it answers a status poll on its host
port and writes its settings file into the state folder when told to stop.

    tools/check-service-start.py UNIT-FILE [INSTANCE]

Must run as root (it changes to the service's user). Exits non-zero with the reason."""
import grp
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

# A user number from the range systemd gives dynamic users, unlikely to be in use.
SERVICE_UID = 61999


def fail(message):
    sys.exit("check-service-start: " + message)


def settings(unit_text, instance):
    values = {}
    for line in unit_text.splitlines():
        match = re.match(r"^(\w+)=(.*)$", line.strip())
        if match:
            values.setdefault(match.group(1), []).append(match.group(2).replace("%i", instance))
    return values


def main():
    if len(sys.argv) < 2:
        fail("usage: check-service-start.py UNIT-FILE [INSTANCE]")
    instance = sys.argv[2] if len(sys.argv) > 2 else "ci-check"
    unit = settings(open(sys.argv[1], encoding="utf-8").read(), instance)
    if os.geteuid() != 0:
        fail("must run as root, to start the program as the service's user")
    if unit.get("DynamicUser") != ["yes"]:
        fail("the unit does not run as a user of its own (DynamicUser=yes)")

    state = "/var/lib/" + unit["StateDirectory"][0]
    if os.path.exists(state):
        fail(state + " exists already")
    os.makedirs(state, mode=0o700)
    os.chown(state, SERVICE_UID, SERVICE_UID)
    with open(os.path.join(state, "Vorlak.ini"), "w", encoding="ascii") as ini:
        ini.write("[Setup]\nPort=0\n")  # any free port, told on stderr
    os.chown(os.path.join(state, "Vorlak.ini"), SERVICE_UID, SERVICE_UID)

    groups = [grp.getgrnam(name).gr_gid for value in unit.get("SupplementaryGroups", [])
              for name in value.split()]
    umask = int(unit.get("UMask", ["0022"])[0], 8)
    environment = {"PATH": "/usr/bin:/bin", "HOME": "/", "LANG": "C.UTF-8"}
    for value in unit.get("Environment", []):
        name, _, setting = value.partition("=")
        environment[name] = setting
    command = shlex.split(unit["ExecStart"][0].replace("$VORLAK_ARGS", "--control-port 0"))

    def become_service_user():
        os.setgroups(groups)
        os.setgid(SERVICE_UID)
        os.setuid(SERVICE_UID)
        os.umask(umask)

    program = subprocess.Popen(command, env=environment, cwd="/", stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=become_service_user)
    try:
        stderr = b""
        port = None
        deadline = time.monotonic() + 30
        while port is None and time.monotonic() < deadline and program.poll() is None:
            stderr += program.stderr.readline()
            match = re.search(rb"host port listening on 0\.0\.0\.0:(\d+)", stderr)
            port = int(match.group(1)) if match else None
        if port is None:
            fail("the program did not open its host port:\n" + stderr.decode(errors="replace"))
        with socket.create_connection(("127.0.0.1", port), timeout=10) as host:
            host.sendall(b"\x0431\x05")
            reply = host.recv(2)
        if reply != b"\x06P":
            fail("the poll was answered with %r, not ACK 'P'" % reply)
        program.send_signal(signal.SIGTERM)
        if program.wait(timeout=30) != 0:
            fail("the program ended with %d on SIGTERM" % program.returncode)
        written = os.stat(os.path.join(state, "Vorlak.ini"))
        if written.st_uid != SERVICE_UID:
            fail("the settings file is not the service user's")
        print("check-service-start: %s started as user %d answered a poll on port %d"
              % (os.path.basename(sys.argv[1]), SERVICE_UID, port))
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        shutil.rmtree(state, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(state))  # /var/lib/vorlak, when it was made here
        except OSError:
            pass


main()
