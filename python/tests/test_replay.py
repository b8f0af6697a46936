"""vorlak-replay against the real program: a recorded session replays without a difference,
a machine that answers otherwise is named, and the journal's format is read as documented."""

import json
import socket
import threading
import time

import pytest

from vorlak_rig import Simulator
from vorlak_rig.replay import main as replay

RECORDED_SPEED = 2
# Long enough after a job or sequence that a replay at 50 times the pace still polls after it.
SETTLE_S = 2.0


@pytest.fixture(scope="module")
def session_journal(vorlak_program, tmp_path_factory):
    """A format, a job polled while it runs, a fault, the host's reset and Pause, recorded."""
    journal = tmp_path_factory.mktemp("replay") / "session.jsonl"
    with Simulator(vorlak_program, speed=RECORDED_SPEED,
                   extra_args=["--journal", str(journal)]) as sim:
        host, control = sim.host(), sim.control

        def settle():
            control.wait_idle()
            time.sleep(SETTLE_S)

        host.poll()
        control.press("clear")
        settle()
        host.send_format(540, 860, [(100, 100, 0, 14)])
        assert host.send_emboss(["ABC"], "JOB01").state == "busy"
        assert host.poll().state == "busy"
        settle()
        host.poll()
        control.set_fault("card_misfeed")
        assert host.poll().is_fault
        control.set_fault("card_misfeed", False)
        host.reset()
        settle()
        host.poll()
        control.press("pause")
        host.poll()
        control.press("pause")
        host.poll()
    return journal


@pytest.fixture
def polls_journal(tmp_path):
    """A journal as the documented format has it: three polls answered READY."""
    lines = [{"dir": "header", "format": "vorlak-journal", "version": 1}]
    for seq in range(1, 4):
        lines.append({"t_ms": seq * 100.0, "dir": "rx", "link": "tcp:1", "seq": seq,
                      "hex": "04 33 31 05", "text": "#431#5"})
        lines.append({"t_ms": seq * 100.0 + 1, "dir": "tx", "link": "tcp:1", "answers": seq,
                      "hex": "06 50", "text": ""})
    path = tmp_path / "polls.jsonl"
    path.write_text("".join(json.dumps(line) + "\n" for line in lines))
    return path


def replay_session(target, journal, report, *args):
    """Replays the recorded session at 50 times its pace; gives the exit code and the report."""
    code = replay([str(journal), "--to", f"tcp:127.0.0.1:{target.host_port}", "--speed", "50",
                   "--report", str(report), *args])
    return code, json.loads(report.read_text())


def test_recorded_session_replays_without_a_difference(vorlak_program, session_journal,
                                                       tmp_path, capsys):
    with Simulator(vorlak_program, speed=RECORDED_SPEED * 50) as target:
        code, report = replay_session(target, session_journal, tmp_path / "report.json",
                                      "--control", str(target.control_port))
    assert code == 0, capsys.readouterr().out
    # Every chunk but the host's reset request (which has no answer) had one reply.
    assert (report["differences"], report["chunks_sent"], report["equal"]) == ([], 10, 9)
    assert report["link"] == "tcp:1"


def test_a_machine_with_a_fault_is_named_at_its_first_differing_reply(
        vorlak_program, session_journal, tmp_path, capsys):
    with Simulator(vorlak_program, speed=RECORDED_SPEED * 50) as target:
        target.control.set_fault("feeder_empty")
        target.control.press("clear")
        target.control.wait_idle()
        code, report = replay_session(target, session_journal, tmp_path / "report.json")
    out = capsys.readouterr().out
    assert code == 1
    first = report["differences"][0]
    # The first poll: the recording's machine was switched on, this one has its fault.
    assert (first["kind"], first["seq"], first["chunk"], first["expected"]) == (
        "differing", 1, "#431#5", "#6P")
    assert first["actual"].startswith("#63#2")
    assert "differing after chunk 1" in out and "expected #6P, got #63#2" in out


@pytest.mark.parametrize("link", ["tcp", "serial"])
def test_polls_play_again_over_each_link(vorlak_program, polls_journal, tmp_path, capsys, link):
    if link == "serial":
        pytest.importorskip("serial", reason="pyserial missing (apt-get install python3-serial)")
    pty = tmp_path / "vorlak-host"
    with Simulator(vorlak_program, extra_args=["--serial-pty", str(pty)]) as target:
        to = {"tcp": f"tcp:127.0.0.1:{target.host_port}", "serial": f"serial:{pty}"}[link]
        code = replay([str(polls_journal), "--to", to, "--speed", "20", "--loop", "3"])
    out = capsys.readouterr().out
    assert code == 0, out
    assert out.startswith("chunks sent 9, replies equal 9, differing 0, missing 0, extra 0")


@pytest.mark.parametrize("journal_text, message", [
    ("", "holds no chunk"),
    ('{"dir":"header","version":2}\n', "version 2 is newer"),
    ("not json\n", ":1: not a JSON line"),
])
def test_an_unusable_journal_ends_with_two(tmp_path, capsys, journal_text, message):
    journal = tmp_path / "j.jsonl"
    journal.write_text(journal_text)
    assert replay([str(journal), "--to", "tcp:127.0.0.1:1"]) == 2
    assert message in capsys.readouterr().err


def test_a_machine_that_ends_the_connection_is_named(polls_journal, capsys):
    with socket.create_server(("127.0.0.1", 0)) as server:
        threading.Thread(target=lambda: server.accept()[0].close(), daemon=True).start()
        code = replay([str(polls_journal), "--to", f"tcp:127.0.0.1:{server.getsockname()[1]}"])
    assert code == 1
    assert "the machine ended the connection at chunk 1" in capsys.readouterr().out
