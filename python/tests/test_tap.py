"""Tap mode: a simulator in front of another ("the real machine") passes the line through
unchanged while its journal and diagnosis see the traffic."""

import json

import pytest

from vorlak_rig import Simulator
from vorlak_rig.protocol import POLL, format_message

# The second record trims to 4 characters: the field list ends there.
BAD_FORMAT = format_message(540, 860, [(100, 100, 0, 14), b"  01 x         "])
REQUESTS = [POLL, BAD_FORMAT, POLL]


def replies(host):
    return [host.request(request).raw for request in REQUESTS]


def test_a_host_through_the_tap_gets_the_machines_own_replies(vorlak_program, tmp_path):
    journal = tmp_path / "tap.jsonl"
    with Simulator(vorlak_program) as direct, Simulator(vorlak_program) as machine:
        with Simulator(vorlak_program, extra_args=[
                "--tap", f"127.0.0.1:{machine.host_port}", "--journal", str(journal)]) as tap:
            assert replies(tap.host()) == replies(direct.host())
            assert "Tap 127.0.0.1:" in tap.control.state()["panels"][2]
            diagnostics = tap.control.diagnostics()
            assert [d["code"] for d in diagnostics] == ["records_ended"]
            assert "format record 2" in diagnostics[0]["message"]
            assert tap.control.card_text()["lines"] == []  # nothing is emulated

            # A machine that goes away ends the host's connection; reported once.
            host = tap.host()
            machine.stop()
            for _ in range(2):
                host.sock.sendall(POLL)
                host.sock.settimeout(10)
                try:
                    assert host.sock.recv(16) == b""
                except ConnectionResetError:
                    pass
                host = tap.host()
            assert tap.stderr.count("tap: the machine at") == 1
    lines = [json.loads(line) for line in journal.read_text().splitlines()]
    traffic = [(line["dir"], line.get("seq", line.get("answers")), line["text"])
               for line in lines if line["dir"] in ("rx", "tx")][:6]
    assert traffic == [("rx", 1, "#431#5"), ("tx", 1, "#6P"),
                       ("rx", 2, traffic[2][2]), ("tx", 2, "#62"),
                       ("rx", 3, "#431#5"), ("tx", 3, "#6P")]


def test_the_tap_reaches_a_machine_on_a_serial_line(vorlak_program, tmp_path):
    pytest.importorskip("serial", reason="pyserial missing (apt-get install python3-serial)")
    line = tmp_path / "machine-line"
    with Simulator(vorlak_program, extra_args=["--serial-pty", str(line)]):
        with Simulator(vorlak_program, extra_args=["--tap-serial", str(line)]) as tap:
            assert tap.host().poll().raw == b"\x06P"
