"""Runs every shell example of the README's first screen ("## Start here") in a fresh clone.

The commands are read from the section's `sh` blocks of the committed README (the clone's), so
an example that changes without this table changing fails here. Machine and HTTP ports become
free ones, so the test runs beside others. `./tools/run.sh` installs, builds, then runs
`./build/app/vorlak`: here the clone's `build/app/vorlak` is the program already built (a
build of the program in a fresh clone takes minutes), unless VORLAK_README_BUILD=1 asks for
the script itself, build and all.

    PYTHONPATH=python python3 -m pytest -p vorlak_rig.pytest_plugin --vorlak build/app/vorlak \
        tests/examples/test_readme_start_here.py
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# README command (continuation lines joined, comment dropped) -> what the test expects of it:
# ("output", TEXT): ends with status 0 and prints TEXT; ("start", PATHS): runs on until the next
# start or the end, then closes on SIGTERM with status 0; its HTTP front answers PATHS with 200,
# or without PATHS its machine port takes a connection.
EXAMPLES = {
    "./tools/run.sh --port 10001": ("start", []),
    'PYTHONPATH=python python3 -c "from vorlak_rig import Host; print(Host(10001).poll())"':
        ("output", "raw=b'\\x06P'"),  # a fresh machine: POWERED ON
    "./tools/run.sh --version": ("output", "vorlak "),
    "PYTHONPATH=python python3 -m pytest -p vorlak_rig.pytest_plugin --vorlak build/app/vorlak "
    "python/examples/test_host.py": ("output", "1 passed"),
    "./tools/run.sh --headless --http-port 8080": ("start", ["/", "/healthz"]),
}


def start_here_commands(readme):
    """The commands of the sh blocks of "## Start here", in order: continuation lines joined,
    comments dropped."""
    section = readme.split("\n## Start here\n", 1)[1].split("\n## ", 1)[0]
    commands = []
    for block in re.findall(r"^```sh\n(.*?)^```", section, re.S | re.M):
        for line in block.replace("\\\n", " ").splitlines():
            command = re.sub(r"\s+", " ", line.split(" #", 1)[0]).strip()
            if command:
                commands.append(command)
    return commands


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process):
    """SIGTERM closes the program as the operator does: status 0."""
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=60) == 0, process.log.read_text()


def wait_for_port(port, deadline, process):
    while True:
        try:
            socket.create_connection(("127.0.0.1", int(port)), timeout=5).close()
            return
        except OSError:
            assert time.monotonic() < deadline and process.poll() is None, process.log.read_text()
            time.sleep(0.2)


def http_get(port, path, deadline, process):
    while True:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as reply:
                return reply.status, reply.read().decode("utf-8", "replace")
        except urllib.error.HTTPError:
            raise
        except OSError:
            assert time.monotonic() < deadline and process.poll() is None, process.log.read_text()
            time.sleep(0.2)


@pytest.fixture
def clone(tmp_path, vorlak_program):
    folder = tmp_path / "vorlak"
    head = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], check=True,
                          capture_output=True, text=True).stdout.strip()
    subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", SOURCE, str(folder)],
                   check=True)
    subprocess.run(["git", "-C", str(folder), "checkout", "-q", "--detach", head], check=True)
    if os.environ.get("VORLAK_README_BUILD") != "1":
        (folder / "build" / "app").mkdir(parents=True)
        (folder / "build" / "app" / "vorlak").symlink_to(vorlak_program)
    return folder


def test_start_here_examples_run_in_a_fresh_clone(clone, tmp_path):
    with open(clone / "README.md", encoding="utf-8") as f:
        commands = start_here_commands(f.read())
    assert commands == list(EXAMPLES), "the README's first screen changed: update EXAMPLES"
    build_for_real = os.environ.get("VORLAK_README_BUILD") == "1"
    with open(clone / "tools" / "run.sh", encoding="utf-8") as f:
        assert f.read().rstrip().endswith('exec ./build/app/vorlak "$@"')
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"),
               QT_QPA_PLATFORM="offscreen", PYTHONDONTWRITEBYTECODE="1",
               PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    ports = {"10001": str(free_port()), "8080": str(free_port())}
    running = None
    try:
        for number, command in enumerate(commands):
            kind, expected = EXAMPLES[command]
            for readme_port, port in ports.items():
                command = command.replace(readme_port, port)
            if not build_for_real:
                command = command.replace("./tools/run.sh", "./build/app/vorlak")
            if kind == "output":
                done = subprocess.run(command, shell=True, cwd=clone, env=env, timeout=900,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                assert done.returncode == 0 and expected in done.stdout, \
                    f"{command}\n{done.stdout}"
                continue
            if running:
                stop(running)
            if "--port" not in command:  # the machine's port 10001 may be taken here
                command += f" --port {free_port()}"
            log = tmp_path / f"{number}.log"
            with open(log, "w") as output:  # the program keeps its own copy
                running = subprocess.Popen("exec " + command, shell=True, cwd=clone, env=env,
                                           start_new_session=True, stdout=output,
                                           stderr=subprocess.STDOUT)
            running.log = log
            deadline = time.monotonic() + (900 if build_for_real else 60)
            for path in expected:
                port = re.search(r"--http-port (\d+)", command).group(1)
                status, body = http_get(port, path, deadline, running)
                assert status == 200, (path, body)
            if not expected:
                wait_for_port(re.search(r"--port (\d+)", command).group(1), deadline, running)
        if running:
            stop(running)
    finally:
        if running and running.poll() is None:
            os.killpg(running.pid, signal.SIGKILL)
            running.wait()
