"""Many headless simulators at once, for a host that drives many machines."""

from typing import Iterator, List, Optional, Sequence

from .control import Control
from .host import Host
from .simulator import Simulator


class Fleet:
    """n headless simulators, each with its own data folder and free machine and control
    ports. All are launched before the first is waited for, so n start in about the time of
    one. Use it as a context manager; index it for each one's Simulator.

        with Fleet(100) as fleet:
            ports = [sim.host_port for sim in fleet]
            assert fleet.host(0).poll().state == "powered_on"
    """

    def __init__(self, n: int, vorlak: Optional[str] = None, speed: float = 20,
                 extra_args: Sequence[str] = (), control_token: Optional[str] = None,
                 start_timeout: float = 120.0):
        if n < 1:
            raise ValueError(f"a fleet needs at least one simulator, not {n}")
        self.simulators: List[Simulator] = [
            Simulator(vorlak, speed=speed, extra_args=extra_args, control_token=control_token,
                      start_timeout=start_timeout)
            for _ in range(n)]

    def __len__(self) -> int:
        return len(self.simulators)

    def __getitem__(self, index: int) -> Simulator:
        return self.simulators[index]

    def __iter__(self) -> Iterator[Simulator]:
        return iter(self.simulators)

    def __enter__(self) -> "Fleet":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def host(self, index: int, timeout: float = 10.0) -> Host:
        """A new host connection to simulator index's machine port."""
        return self.simulators[index].host(timeout)

    def control(self, index: int) -> Control:
        """Simulator index's control connection."""
        return self.simulators[index].control

    def start(self) -> None:
        """Launches all, then waits for each; if one fails, all are stopped."""
        try:
            for sim in self.simulators:
                sim.launch()
            for sim in self.simulators:
                sim.wait_ready()
        except BaseException:
            self.stop()
            raise

    def stop(self, timeout: float = 30.0) -> List[Optional[int]]:
        """Asks all to close, then waits for each (killed if it does not end in time) and
        removes the data folders. The exit statuses, in order."""
        for sim in self.simulators:
            sim.ask_to_close()
        return [sim.stop(timeout) for sim in self.simulators]
