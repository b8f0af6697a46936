"""Fleets of simulators: vorlak_rig.Fleet and the vorlak_fleet fixture."""

import os

import pytest

from vorlak_rig import Fleet, SimulatorError


def test_fleet_members_are_machines_of_their_own(vorlak_fleet):
    fleet = vorlak_fleet(3)
    assert len({sim.host_port for sim in fleet}) == 3
    assert len({sim.data_dir for sim in fleet}) == 3
    fleet.control(1).press("clear")
    fleet.control(1).wait_idle(10000)
    assert [fleet.host(i).poll().state for i in range(3)] == ["powered_on", "ready", "powered_on"]


def test_fleet_stops_every_member_and_removes_its_folder(vorlak_program):
    with Fleet(2, vorlak_program) as fleet:
        folders = [sim.data_dir for sim in fleet]
    assert [sim.process.returncode for sim in fleet] == [0, 0]
    assert not any(os.path.exists(folder) for folder in folders)


def test_fleet_that_cannot_start_leaves_nothing_running(vorlak_program, tmp_path):
    fleet = Fleet(3, vorlak_program, extra_args=["--scenario", str(tmp_path / "missing.json")])
    with pytest.raises(SimulatorError):
        fleet.start()
    assert all(sim.process.poll() is not None for sim in fleet)
