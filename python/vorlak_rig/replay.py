"""vorlak-replay: plays the host's side of a recorded traffic journal against a machine (the
simulator or a real one) and compares the replies with those the journal recorded.

    vorlak-replay traffic.jsonl --to tcp:127.0.0.1:10001 --speed 10 --report diff.json

The chunks one link received are sent in order, each after its recorded gap divided by the
speed; a chunk that had replies waits for them (at most --reply-timeout seconds) before the
next gap begins, so that every reply is held against the chunk it answered. Exit status 0 when
every reply is equal, 1 otherwise, 2 when the journal or the line cannot be used.
"""

import argparse
import json
import socket
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from .control import Control, ControlError

ACK, ETX = 0x06, 0x03
FAULT_CODES = b"35"
SHOWN_DIFFERENCES = 5


class ReplayError(Exception):
    """The journal or the line cannot be used."""


class LineClosed(Exception):
    """The machine ended the connection."""


def notation(data: bytes) -> str:
    """Bytes as the traffic monitor shows them: printable ASCII as it is, everything else as
    '#' and its character code in the machine's code page."""
    out = []
    for byte in data:
        if 32 <= byte <= 127:
            out.append(chr(byte))
        else:
            try:
                code = ord(bytes([byte]).decode("cp1252"))
            except UnicodeDecodeError:
                code = byte
            out.append(f"#{code}")
    return "".join(out)


@dataclass
class OperatorAction:
    """A button press or fault switch the journal recorded ("press pause", "fault
    card_misfeed on"); played through the simulator's control port when one is given."""

    session: int
    t_ms: float
    action: str

    def play(self, control) -> None:
        words = self.action.split()
        if words[0] == "press":
            control.press(words[1])
        elif words[0] == "fault":
            control.set_fault(words[1], words[2] == "on")


@dataclass
class Chunk:
    """One chunk the link received, with the replies that answered it."""

    session: int
    seq: int
    t_ms: float
    data: bytes
    answer: bytes = b""  # every byte the journal says answered it

    @property
    def replies(self) -> List[bytes]:
        """The answer cut into replies (a reply the line split is one again)."""
        replies, rest = [], self.answer
        while rest:
            size = reply_size(rest) or len(rest)
            replies.append(rest[:size])
            rest = rest[size:]
        return replies


def read_journal(path: str, link: Optional[str] = None) -> Tuple[str, list]:
    """The chunks of one link (the first link that received one, unless named) and the
    operator's actions in recorded order, each chunk with the replies the journal says answered
    it. A journal without chunk numbers (written before the header line existed) pairs each
    reply with the last chunk of its link."""
    chunks: Dict[Tuple[int, int], Chunk] = {}
    order: list = []
    session = 0
    last_chunk_of_link: Dict[str, int] = {}
    unnumbered = 0
    try:
        with open(path, encoding="utf-8") as journal:
            for number, text in enumerate(journal, 1):
                if not text.strip():
                    continue
                try:
                    line = json.loads(text)
                except ValueError as error:
                    raise ReplayError(f"{path}:{number}: not a JSON line ({error})") from None
                kind = line.get("dir")
                if kind == "header":
                    if line.get("version", 0) > 1:
                        raise ReplayError(f"{path}:{number}: journal format version "
                                          f"{line.get('version')} is newer than this tool")
                    session += 1
                    last_chunk_of_link.clear()
                    continue
                if kind == "event" and line.get("kind") == "operator":
                    order.append(OperatorAction(session, float(line.get("t_ms", 0)),
                                                line.get("action", "")))
                    continue
                if kind not in ("rx", "tx") or line.get("link") is None:
                    continue
                data = bytes.fromhex(line.get("hex", ""))
                if kind == "rx":
                    seq = line.get("seq")
                    if seq is None:  # an older journal: chunks counted here
                        unnumbered += 1
                        seq = unnumbered
                    last_chunk_of_link[line["link"]] = seq
                    if link is None:
                        link = line["link"]
                    chunk = Chunk(session, seq, float(line.get("t_ms", 0)), data)
                    chunks[(session, seq)] = chunk
                    if line["link"] == link:
                        order.append(chunk)
                else:
                    answers = line.get("answers", last_chunk_of_link.get(line["link"]))
                    answered = chunks.get((session, answers))
                    if answered is not None:
                        answered.answer += data
    except OSError as error:
        raise ReplayError(f"cannot read {path}: {error.strerror}") from None
    if not any(isinstance(item, Chunk) for item in order):
        raise ReplayError(f"{path} holds no chunk received on {link or 'any link'}")
    return link, order


class Line:
    """The byte line to the machine: a TCP connection or a serial device."""

    def __init__(self, target: str):
        kind, _, rest = target.partition(":")
        self._socket = None
        self._port = None
        if kind == "tcp":
            host, _, port = rest.rpartition(":")
            if not host or not port.isdigit():
                raise ReplayError(f"--to {target}: expected tcp:HOST:PORT")
            try:
                self._socket = socket.create_connection((host.strip("[]"), int(port)), 10)
            except OSError as error:
                raise ReplayError(f"cannot connect to {host}:{port}: {error}") from None
            self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        elif kind == "serial" and rest:
            try:
                import serial  # pyserial, only needed for this kind of line
            except ImportError:
                raise ReplayError("serial lines need pyserial (pip install pyserial)") from None
            try:
                self._port = serial.Serial(rest, 9600, timeout=0)
            except (OSError, serial.SerialException) as error:
                raise ReplayError(f"cannot open {rest}: {error}") from None
        else:
            raise ReplayError(f"--to {target}: expected tcp:HOST:PORT or serial:DEVICE")

    def close(self) -> None:
        if self._socket is not None:
            self._socket.close()
        if self._port is not None:
            self._port.close()

    def send(self, data: bytes) -> None:
        if self._socket is not None:
            self._socket.sendall(data)
        else:
            self._port.write(data)
            self._port.flush()

    def receive(self, timeout: float) -> bytes:
        """What arrives within `timeout` seconds (empty: nothing did)."""
        if self._socket is not None:
            self._socket.settimeout(max(timeout, 0.0001))
            try:
                data = self._socket.recv(4096)
            except socket.timeout:
                return b""
            if not data:
                raise LineClosed()
            return data
        self._port.timeout = max(timeout, 0)
        data = self._port.read(1)
        return data + self._port.read(self._port.in_waiting) if data else b""


def reply_size(data: bytes) -> Optional[int]:
    """The length of the reply `data` begins with (None: it is not complete): ACK and its code,
    a fault's text up to ETX; bytes before an ACK are a reply of their own."""
    if not data:
        return None
    if data[0] != ACK:
        at = data.find(bytes([ACK]))
        return at if at > 0 else len(data)
    if len(data) < 2:
        return None
    if data[1] not in FAULT_CODES:
        return 2
    end = data.find(bytes([ETX]), 2)
    return end + 1 if end >= 0 else None


class ReplyReader:
    """Cuts the machine's byte stream into replies: ACK and its code, a fault's text up to
    ETX; bytes outside that frame are a reply of their own."""

    def __init__(self, line: Line):
        self._line = line
        self._buffer = b""

    def next(self, deadline: float) -> Optional[bytes]:
        """The next reply, or None when none is complete by `deadline` (time.monotonic)."""
        while True:
            size = reply_size(self._buffer)
            if size is not None:
                reply, self._buffer = self._buffer[:size], self._buffer[size:]
                return reply
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self._buffer += self._line.receive(remaining)

    def leftover(self) -> bytes:
        left, self._buffer = self._buffer, b""
        return left


@dataclass
class Outcome:
    chunks_sent: int = 0
    equal: int = 0
    differing: int = 0
    missing: int = 0
    extra: int = 0
    differences: List[dict] = field(default_factory=list)
    closed_at: Optional[int] = None  # the chunk at which the machine ended the connection
    last_seq: Optional[int] = None

    @property
    def all_equal(self) -> bool:
        return self.differing == self.missing == self.extra == 0 and self.closed_at is None

    def note(self, kind: str, loop: int, chunk: Optional[Chunk], expected: Optional[bytes],
             actual: Optional[bytes]) -> None:
        """A difference after `chunk` (None: before the round's first chunk)."""
        setattr(self, kind, getattr(self, kind) + 1)
        self.differences.append({
            "kind": kind, "loop": loop, "seq": chunk and chunk.seq,
            "t_ms": chunk.t_ms if chunk else 0.0, "chunk": notation(chunk.data) if chunk else "",
            "expected": None if expected is None else notation(expected),
            "actual": None if actual is None else notation(actual),
        })


def replay(timeline: list, line: Line, speed: float = 1.0, loops: int = 1,
           reply_timeout: float = 2.0, control=None) -> Outcome:
    """Plays the chunks (and, with a control connection, the operator's actions) each after
    its recorded gap to the item before, divided by `speed`."""
    outcome = Outcome()
    try:
        _play(timeline, line, speed, loops, reply_timeout, control, outcome)
    except (LineClosed, ConnectionError):
        outcome.closed_at = outcome.last_seq
    return outcome


def _play(timeline, line, speed, loops, reply_timeout, control, outcome) -> None:
    reader = ReplyReader(line)
    for loop in range(1, loops + 1):
        previous = None
        last_chunk: Optional[Chunk] = None
        done_at = time.monotonic()
        for item in timeline:
            if isinstance(item, OperatorAction) and control is None:
                continue
            if previous is not None and previous.session == item.session:
                due = done_at + max(item.t_ms - previous.t_ms, 0) / 1000 / speed
                # Replies that come before the next item is due are extra ones of the last chunk.
                while (extra := reader.next(due)) is not None:
                    outcome.note("extra", loop, last_chunk, None, extra)
            previous = item
            if isinstance(item, OperatorAction):
                item.play(control)
                done_at = time.monotonic()
                continue
            outcome.last_seq = item.seq
            line.send(item.data)
            done_at = time.monotonic()
            outcome.chunks_sent += 1
            last_chunk = item
            for expected in item.replies:
                actual = reader.next(time.monotonic() + reply_timeout)
                if actual is None:
                    outcome.note("missing", loop, item, expected, None)
                elif actual == expected:
                    outcome.equal += 1
                else:
                    outcome.note("differing", loop, item, expected, actual)
        # Whatever still comes after the last chunk of a round.
        deadline = time.monotonic() + min(reply_timeout, 0.2)
        while (extra := reader.next(deadline)) is not None:
            outcome.note("extra", loop, last_chunk, None, extra)
        left = reader.leftover()
        if left:
            outcome.note("extra", loop, last_chunk, None, left)


def summary(outcome: Outcome, shown: int = SHOWN_DIFFERENCES) -> str:
    lines = [f"chunks sent {outcome.chunks_sent}, replies equal {outcome.equal}, "
             f"differing {outcome.differing}, missing {outcome.missing}, extra {outcome.extra}"]
    for difference in outcome.differences[:shown]:
        lines.append(f"{difference['kind']} after chunk {difference['seq']} "
                     f"(loop {difference['loop']}, t_ms {difference['t_ms']:.3f}) "
                     f"{difference['chunk']}: expected {difference['expected']}, "
                     f"got {difference['actual']}")
    if len(outcome.differences) > shown:
        lines.append(f"... and {len(outcome.differences) - shown} more")
    if outcome.closed_at is not None:
        lines.append(f"the machine ended the connection at chunk {outcome.closed_at}")
    return "\n".join(lines)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="vorlak-replay",
        description="Replay the chunks a traffic journal recorded on one link against a "
                    "machine and compare its replies with the recorded ones.")
    parser.add_argument("journal", help="a journal written with --journal")
    parser.add_argument("--to", required=True, metavar="tcp:HOST:PORT|serial:DEVICE")
    parser.add_argument("--speed", type=float, default=1.0, metavar="F",
                        help="divides the recorded gaps between chunks (default 1)")
    parser.add_argument("--loop", type=int, default=1, metavar="N",
                        help="plays the session N times (default 1)")
    parser.add_argument("--link", help="the recorded link to play (default: the first one "
                                       "that received a chunk), e.g. tcp:1 or serial")
    parser.add_argument("--reply-timeout", type=float, default=2.0, metavar="S",
                        help="seconds a recorded reply is waited for (default 2)")
    parser.add_argument("--control", type=int, metavar="PORT",
                        help="the simulator's control port: the recorded button presses and "
                             "fault switches are played there too (a real machine has none)")
    parser.add_argument("--control-token", metavar="TOKEN")
    parser.add_argument("--report", metavar="FILE.json", help="writes every difference here")
    args = parser.parse_args(argv)
    if args.speed <= 0 or args.loop < 1 or args.reply_timeout <= 0:
        parser.error("--speed and --reply-timeout must be greater than 0, --loop at least 1")
    try:
        link, timeline = read_journal(args.journal, args.link)
        control = Control(args.control, args.control_token) if args.control else None
        line = Line(args.to)
        try:
            outcome = replay(timeline, line, args.speed, args.loop, args.reply_timeout, control)
        finally:
            line.close()
            if control is not None:
                control.close()
    except (ReplayError, ControlError, OSError) as error:
        print(f"vorlak-replay: {error}", file=sys.stderr)
        return 2
    print(summary(outcome))
    if args.report:
        report = {"journal": args.journal, "to": args.to, "link": link, "speed": args.speed,
                  "loops": args.loop, "chunks_sent": outcome.chunks_sent,
                  "equal": outcome.equal, "differing": outcome.differing,
                  "missing": outcome.missing, "extra": outcome.extra,
                  "closed_at": outcome.closed_at,
                  "differences": outcome.differences}
        try:
            with open(args.report, "w", encoding="utf-8") as out:
                json.dump(report, out, indent=1)
        except OSError as error:
            print(f"vorlak-replay: cannot write {args.report}: {error.strerror}", file=sys.stderr)
            return 2
    return 0 if outcome.all_equal else 1


if __name__ == "__main__":
    sys.exit(main())
