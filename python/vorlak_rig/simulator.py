"""Starts and stops the simulator program for a test."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
from typing import List, Optional, Sequence

from .card import Card
from .control import Control
from .host import Host

_CONTROL_PORT_LINE = re.compile(r"control port listening on 127\.0\.0\.1:(\d+)")
_HOST_PORT_LINE = re.compile(r"host port listening on 0\.0\.0\.0:(\d+)")


class SimulatorError(Exception):
    """The program could not be found, did not start, or did not answer."""


def find_vorlak(path: Optional[str] = None) -> str:
    """The program to run: the given path, else $VORLAK, else vorlak on the PATH."""
    candidate = path or os.environ.get("VORLAK") or shutil.which("vorlak")
    if not candidate:
        raise SimulatorError("vorlak not found: pass its path, set VORLAK, or install the package")
    if not (os.path.isfile(candidate) and os.access(candidate, os.X_OK)):
        raise SimulatorError(f"{candidate} is not an executable program")
    return os.path.abspath(candidate)


class Simulator:
    """One headless simulator with its own temporary data folder, a free machine port and a
    free control port. Use it as a context manager; `stderr` keeps what the program printed.

        with Simulator(speed=20) as sim:
            assert sim.host().poll().state == "powered_on"

    Parameters, each with an example:

    - vorlak: the program; None finds it as find_vorlak does.
      Simulator("build/app/vorlak")
    - speed: divides the machine's waits (--speed); 1 runs them in real time.
      Simulator(speed=1)
    - extra_args: more options for the program's command line, after the ones it sets.
      Simulator(extra_args=["--diagnostics", "--journal", "/tmp/rig/traffic.jsonl"])
    - control_token: the control port's token (--control-token); `sim.control` sends it.
      Simulator(control_token="s3cret")
    - start_timeout: seconds to wait for the ports before SimulatorError.
      Simulator(start_timeout=120)
    - export_dir: the only folder save_card writes into (--export-dir); None: the data folder.
      Simulator(export_dir="/tmp/cards")
    """

    def __init__(self, vorlak: Optional[str] = None, speed: float = 20,
                 extra_args: Sequence[str] = (), control_token: Optional[str] = None,
                 start_timeout: float = 60.0, export_dir: Optional[str] = None):
        self.program = find_vorlak(vorlak)
        self.speed = speed
        self.extra_args = list(extra_args)
        self.control_token = control_token
        # The only folder the control port writes into (save_card); None: the data folder.
        self.export_dir = export_dir
        self.start_timeout = start_timeout
        self.process: Optional[subprocess.Popen] = None
        self.data_dir: Optional[str] = None
        self.host_port: Optional[int] = None
        self.control_port: Optional[int] = None
        self._stderr_lines: List[str] = []
        self._stderr_reader: Optional[threading.Thread] = None
        self._port_seen = threading.Event()
        self._control: Optional[Control] = None
        self._hosts: List[Host] = []
        self._tempdir: Optional[tempfile.TemporaryDirectory] = None
        self._close_asked = False
        # Golden pictures count from the working folder until told otherwise (the fixture).
        self.card = Card(self)

    @property
    def stderr(self) -> str:
        """Everything the program wrote on stderr so far."""
        return "".join(self._stderr_lines)

    @property
    def control(self) -> Control:
        """The control connection, opened once."""
        if self._control is None:
            self._control = Control(self.control_port, self.control_token)
        return self._control

    def host(self, timeout: float = 10.0) -> Host:
        """A new host connection to the machine port (closed when the simulator stops)."""
        host = Host(self.host_port, timeout=timeout)
        self._hosts.append(host)
        return host

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        self.launch()
        self.wait_ready()

    def launch(self) -> None:
        """Starts the program without waiting for it (wait_ready does): a fleet launches all
        its simulators before it waits for the first."""
        self._tempdir = tempfile.TemporaryDirectory(prefix="vorlak-rig-")
        self.data_dir = self._tempdir.name
        try:
            self._launch()
        except BaseException:
            self.stop()
            raise

    def wait_ready(self) -> None:
        """Waits until both ports listen and the control port answers; stops it if not."""
        try:
            # Both ports are picked by the program (port 0), which names them on stderr: the
            # machine port's line comes before the control port's.
            if not self._port_seen.wait(self.start_timeout) or self.control_port is None:
                raise SimulatorError(
                    f"{self.program} did not open its control port:\n{self.stderr}")
            if self.host_port is None:
                raise SimulatorError(f"the machine port could not be opened:\n{self.stderr}")
            try:
                self.control.state()
            except OSError as e:
                # It ended after opening its ports (a bad scenario file, say): say why.
                if self.process.poll() is not None and self._stderr_reader is not None:
                    self._stderr_reader.join(5)
                raise SimulatorError(
                    f"{self.program} did not answer on its control port ({e}):\n{self.stderr}"
                ) from e
        except BaseException:
            self.stop()
            raise

    def _launch(self) -> None:
        args = [self.program, "--headless", "--data-dir", self.data_dir, "--port", "0",
                "--control-port", "0", "--speed", str(self.speed)]
        if self.control_token is not None:
            args += ["--control-token", self.control_token]
        if self.export_dir is not None:
            args += ["--export-dir", str(self.export_dir)]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.host_port = None
        self.control_port = None
        self._port_seen = threading.Event()
        self._stderr_lines = []
        self._close_asked = False
        self.process = subprocess.Popen(args + self.extra_args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace", env=env)
        self._stderr_reader = threading.Thread(target=self._read_stderr,
                                               args=(self.process, self._port_seen), daemon=True)
        self._stderr_reader.start()

    def _read_stderr(self, process: subprocess.Popen, port_seen: threading.Event) -> None:
        # Read to the end in any case, so the program never blocks on a full pipe.
        lines = self._stderr_lines
        for line in process.stderr:
            lines.append(line)
            host_match = _HOST_PORT_LINE.search(line)
            if host_match and self.host_port is None:
                self.host_port = int(host_match.group(1))
            match = _CONTROL_PORT_LINE.search(line)
            if match and not port_seen.is_set():
                self.control_port = int(match.group(1))
                port_seen.set()
        port_seen.set()

    def ask_to_close(self) -> None:
        """Asks the program to close as the operator would, without waiting (stop waits): the
        quit command, or SIGTERM without a control connection. Asks once."""
        for host in self._hosts:
            host.close()
        self._hosts.clear()
        if self.process is None or self._close_asked or self.process.poll() is not None:
            return
        self._close_asked = True
        if self._control is not None:
            try:
                self._control.quit()
                return
            except (OSError, ValueError):
                pass
        self.process.terminate()

    def stop(self, timeout: float = 20.0) -> Optional[int]:
        """Closes the program as the operator would (killed if it does not end in time), then
        removes the data folder. The exit status, or None when it was never started."""
        self.ask_to_close()
        code = None
        if self.process is not None:
            try:
                code = self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                try:
                    code = self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    code = self.process.wait()
            if self._stderr_reader is not None:
                self._stderr_reader.join(5)
            self.process.stderr.close()
        if self._control is not None:
            self._control.close()
            self._control = None
        if self._tempdir is not None:
            self._tempdir.cleanup()
            self._tempdir = None
        return code
