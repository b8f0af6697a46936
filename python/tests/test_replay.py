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


def record_session(program, journal):
    """A format, a job polled while it runs, a fault, the host's reset and Pause."""
    with Simulator(program, speed=RECORDED_SPEED, extra_args=["--journal", str(journal)]) as sim:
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


@pytest.fixture(scope="module")
def session_journal(vorlak_program, tmp_path_factory):
    journal = tmp_path_factory.mktemp("replay") / "session.jsonl"
    record_session(vorlak_program, journal)
    return journal


def written_journal(path, replies_per_poll=b"\x06P", polls=3):
    """A journal as the documented format has it: polls answered as recorded."""
    lines = [{"dir": "header", "format": "vorlak-journal", "version": 1}]
    for seq in range(1, polls + 1):
        lines.append({"t_ms": seq * 100.0, "dir": "rx", "link": "tcp:1", "seq": seq,
                      "hex": "04 33 31 05", "text": "#431#5"})
        lines.append({"t_ms": seq * 100.0 + 1, "dir": "tx", "link": "tcp:1", "answers": seq,
                      "hex": replies_per_poll.hex(" "), "text": ""})
    path.write_text("".join(json.dumps(line) + "\n" for line in lines))
    return path


def test_recorded_session_replays_without_a_difference(vorlak_program, session_journal,
                                                       tmp_path, capsys):
    with Simulator(vorlak_program, speed=RECORDED_SPEED * 50) as target:
        code = replay([str(session_journal), "--to", f"tcp:127.0.0.1:{target.host_port}",
                       "--speed", "50", "--control", str(target.control_port),
                       "--report", str(tmp_path / "report.json")])
    out = capsys.readouterr().out
    assert code == 0, out
    report = json.loads((tmp_path / "report.json").read_text())
    # Every chunk but the host's reset request (which has no answer) had one reply.
    assert (report["differences"], report["chunks_sent"], report["equal"]) == ([], 10, 9)
    assert report["link"] == "tcp:1"


def test_a_machine_with_a_fault_is_named_at_its_first_differing_reply(
        vorlak_program, session_journal, tmp_path, capsys):
    with Simulator(vorlak_program, speed=RECORDED_SPEED * 50) as target:
        target.control.set_fault("feeder_empty")
        target.control.press("clear")
        target.control.wait_idle()
        code = replay([str(session_journal), "--to", f"tcp:127.0.0.1:{target.host_port}",
                       "--speed", "50", "--report", str(tmp_path / "report.json")])
    out = capsys.readouterr().out
    assert code == 1
    first = json.loads((tmp_path / "report.json").read_text())["differences"][0]
    # The first poll: the recording's machine was switched on, this one has its fault.
    assert (first["kind"], first["seq"], first["chunk"], first["expected"]) == (
        "differing", 1, "#431#5", "#6P")
    assert first["actual"].startswith("#63#2")
    assert "differing after chunk 1" in out and "expected #6P, got #63#2" in out


def test_loop_plays_the_session_again(vorlak_program, tmp_path, capsys):
    journal = written_journal(tmp_path / "polls.jsonl")
    with Simulator(vorlak_program) as target:
        code = replay([str(journal), "--to", f"tcp:127.0.0.1:{target.host_port}",
                       "--speed", "20", "--loop", "3"])
    assert code == 0
    assert capsys.readouterr().out.startswith(
        "chunks sent 9, replies equal 9, differing 0, missing 0, extra 0")


def test_replays_over_the_serial_pty(vorlak_program, tmp_path, capsys):
    pytest.importorskip("serial", reason="pyserial missing (apt-get install python3-serial)")
    journal = written_journal(tmp_path / "polls.jsonl")
    link = tmp_path / "vorlak-host"
    with Simulator(vorlak_program, extra_args=["--serial-pty", str(link)]):
        code = replay([str(journal), "--to", f"serial:{link}", "--speed", "20"])
    assert code == 0, capsys.readouterr().out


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


def test_a_machine_that_ends_the_connection_is_named(tmp_path, capsys):
    journal = written_journal(tmp_path / "polls.jsonl")
    with socket.create_server(("127.0.0.1", 0)) as server:
        threading.Thread(target=lambda: server.accept()[0].close(), daemon=True).start()
        code = replay([str(journal), "--to", f"tcp:127.0.0.1:{server.getsockname()[1]}"])
    assert code == 1
    assert "the machine ended the connection at chunk 1" in capsys.readouterr().out
