"""pytest plugin: the `vorlak` fixture, a running Simulator for each test, and `vorlak_fleet`,
which starts fleets of them.

    def test_fresh_machine(vorlak):
        assert vorlak.host().poll().state == "powered_on"

    def test_print_server(vorlak_fleet):
        fleet = vorlak_fleet(20)
        assert all(fleet.host(i).poll().state == "powered_on" for i in range(20))

A test (or its class or module) passes options to its simulator with a marker:

    @pytest.mark.vorlak(args=["--diagnostics"], speed=5, control_token="s3cret",
                        export_dir="/tmp/cards")
    def test_with_options(vorlak):
        ...

`args` are added to the program's command line; the others are Simulator's parameters of the
same name (`speed` replaces --vorlak-speed for that test).

Options: --vorlak PATH (else $VORLAK, else vorlak on the PATH), --vorlak-speed F (default 20),
--vorlak-update-golden (card.assert_matches writes its golden pictures instead of comparing,
and the report lists them). Golden paths count from the test file's folder.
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
    group.addoption("--vorlak-update-golden", action="store_true", default=False,
                    help="card.assert_matches writes the card picture to its golden file "
                    "instead of comparing")


# The golden pictures written in this run, for the report.
_golden_written = pytest.StashKey[list]()


def pytest_configure(config):
    config.stash[_golden_written] = []
    config.addinivalue_line(
        "markers", "vorlak(args=[...], speed=F, control_token=T, export_dir=DIR): options of "
        "the simulator the vorlak fixture starts")


# The marker's keywords, and the Simulator parameters they set.
_MARKER_KEYWORDS = {"args": "extra_args", "speed": "speed", "control_token": "control_token",
                    "export_dir": "export_dir"}


def _marker_options(request):
    marker = request.node.get_closest_marker("vorlak")
    if marker is None:
        return {}
    unknown = sorted(set(marker.kwargs) - set(_MARKER_KEYWORDS))
    if marker.args or unknown:
        pytest.fail(f"@pytest.mark.vorlak takes only the keywords "
                    f"{', '.join(_MARKER_KEYWORDS)}; got {list(marker.args) + unknown}",
                    pytrace=False)
    return {_MARKER_KEYWORDS[key]: value for key, value in marker.kwargs.items()}


def pytest_terminal_summary(terminalreporter, config):
    written = config.stash.get(_golden_written, [])
    if written:
        terminalreporter.section("vorlak: golden pictures written")
        for path in written:
            terminalreporter.write_line(path)


@pytest.fixture(scope="session")
def vorlak_program(pytestconfig):
    """The path of the program the `vorlak` fixture starts."""
    try:
        return find_vorlak(pytestconfig.getoption("--vorlak"))
    except SimulatorError as e:
        pytest.fail(str(e), pytrace=False)


@pytest.fixture
def vorlak(vorlak_program, pytestconfig, request):
    """A headless simulator of its own, with its own data folder and free ports; a
    @pytest.mark.vorlak(...) marker gives it options."""
    options = {"speed": pytestconfig.getoption("--vorlak-speed"), **_marker_options(request)}
    sim = Simulator(vorlak_program, **options)
    sim.card.golden_dir = str(request.path.parent)
    sim.card.update_golden = pytestconfig.getoption("--vorlak-update-golden")
    sim.start()
    try:
        yield sim
    finally:
        pytestconfig.stash[_golden_written].extend(sim.card.updated)
        sim.stop()
        # Captured with the teardown: pytest shows it in the report of a failed test.
        sys.stderr.write(sim.stderr)


@pytest.fixture
def vorlak_fleet(vorlak_program, pytestconfig, request):
    """Starts fleets: vorlak_fleet(n) gives a running Fleet of n simulators (extra keyword
    arguments go to Fleet); all are stopped after the test."""
    fleets = []

    def start(n, **options):
        options.setdefault("speed", pytestconfig.getoption("--vorlak-speed"))
        fleet = Fleet(n, vorlak_program, **options)
        for sim in fleet:
            sim.card.golden_dir = str(request.path.parent)
            sim.card.update_golden = pytestconfig.getoption("--vorlak-update-golden")
        fleets.append(fleet)
        fleet.start()
        return fleet

    yield start
    for fleet in fleets:
        fleet.stop()
        for index, sim in enumerate(fleet):
            pytestconfig.stash[_golden_written].extend(sim.card.updated)
            sys.stderr.write(f"--- simulator {index} ---\n{sim.stderr}")
