"""pytest plugin: the `vorlak` fixture, a running Simulator for each test, and `vorlak_fleet`,
which starts fleets of them.

    def test_fresh_machine(vorlak):
        assert vorlak.host().poll().state == "powered_on"

    def test_print_server(vorlak_fleet):
        fleet = vorlak_fleet(20)
        assert all(fleet.host(i).poll().state == "powered_on" for i in range(20))

Options: --vorlak PATH (else $VORLAK, else vorlak on the PATH), --vorlak-speed F (default 20).
What the program wrote on stderr shows in the report of a failed test.
"""

import sys

import pytest

from .fleet import Fleet
from .simulator import Simulator, SimulatorError, find_vorlak


def pytest_addoption(parser):
    group = parser.getgroup("vorlak", "Vorlak card embosser simulator")
    group.addoption("--vorlak", default=None, help="the vorlak program (default: $VORLAK, "
                    "else vorlak on the PATH)")
    group.addoption("--vorlak-speed", type=float, default=20.0,
                    help="divides the machine's waits (default 20)")


@pytest.fixture(scope="session")
def vorlak_program(pytestconfig):
    """The path of the program the `vorlak` fixture starts."""
    try:
        return find_vorlak(pytestconfig.getoption("--vorlak"))
    except SimulatorError as e:
        pytest.fail(str(e), pytrace=False)


@pytest.fixture
def vorlak(vorlak_program, pytestconfig):
    """A headless simulator of its own, with its own data folder and free ports."""
    sim = Simulator(vorlak_program, speed=pytestconfig.getoption("--vorlak-speed"))
    sim.start()
    try:
        yield sim
    finally:
        sim.stop()
        # Captured with the teardown: pytest shows it in the report of a failed test.
        sys.stderr.write(sim.stderr)


@pytest.fixture
def vorlak_fleet(vorlak_program, pytestconfig):
    """Starts fleets: vorlak_fleet(n) gives a running Fleet of n simulators (extra keyword
    arguments go to Fleet); all are stopped after the test."""
    fleets = []

    def start(n, **options):
        options.setdefault("speed", pytestconfig.getoption("--vorlak-speed"))
        fleet = Fleet(n, vorlak_program, **options)
        fleets.append(fleet)
        fleet.start()
        return fleet

    yield start
    for fleet in fleets:
        fleet.stop()
        for index, sim in enumerate(fleet):
            sys.stderr.write(f"--- simulator {index} ---\n{sim.stderr}")
