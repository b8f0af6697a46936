"""Assertions on the card: the text as struck, and the picture against a golden one."""

import difflib
import os
import shutil
from typing import Any, Dict, List, Optional, Sequence

from .control import ControlError

# Below the simulator's export folder: golden pictures are copied there to be compared.
_EXCHANGE_FOLDER = "vorlak-golden"


class Card:
    """The card of one simulator.

        vorlak.card.assert_text(["4000 1234", "VALID  12/29"])
        vorlak.card.assert_matches("golden/visa.png", tolerance=0.001)

    Golden pictures are PNG files of the test tree; a relative path counts from `golden_dir`
    (the pytest fixture sets the test file's folder). With `update_golden` the card picture is
    written to the golden file instead of being compared, and the path kept in `updated`."""

    def __init__(self, sim, golden_dir: Optional[str] = None, update_golden: bool = False):
        self._sim = sim
        self.golden_dir = golden_dir
        self.update_golden = update_golden
        self.updated: List[str] = []
        self._copies = 0

    def text(self) -> List[Dict[str, Any]]:
        """The lines on the card, top to bottom: field, x, y, x_tenth_mm, y_tenth_mm, font,
        pitch, font_height, rotated, text, overlaps, outside."""
        return self._sim.control.card_text()["lines"]

    def assert_text(self, expected: Sequence[str]) -> None:
        """The card's lines read `expected`, line by line; else an AssertionError with a diff."""
        lines = self.text()
        actual = [line["text"] for line in lines]
        if actual == list(expected):
            return
        diff = "\n".join(difflib.ndiff(list(expected), actual)).rstrip()
        raise AssertionError("the card reads otherwise (- expected, + on the card, ? where):\n"
                             + diff)

    def assert_matches(self, golden: str, tolerance: float = 0.0,
                       threshold: int = 0) -> Dict[str, Any]:
        """The card picture equals the golden PNG: at most `tolerance` (0 to 1) of its pixels
        differ by more than `threshold` (0 to 255) in a channel. On failure the diff picture
        (the card dimmed, differing pixels red) lies beside the golden file as <name>.diff.png.
        Returns the control port's reply."""
        path = self._golden_path(golden)
        if self.update_golden:
            return self._write_golden(path)
        if not os.path.isfile(path):
            raise AssertionError(f"no golden picture {path}: run pytest with "
                                 "--vorlak-update-golden to write it from the card")
        copy = self._exchange_name(path)
        shutil.copyfile(path, os.path.join(self._sim.export_dir or self._sim.data_dir, copy))
        try:
            reply = self._sim.control.compare_card(copy, tolerance, threshold)
        except ControlError as e:
            raise AssertionError(f"the card cannot be compared with {path}: {e}") from None
        if not reply["equal"]:
            diff_path = os.path.splitext(path)[0] + ".diff.png"
            shutil.copyfile(reply["diff"], diff_path)
            box = reply["box"]
            raise AssertionError(
                f"the card differs from {path}: {reply['differing_pixels']} pixels "
                f"({reply['ratio']:.4%}) differ by more than {threshold} in a channel, more than the "
                f"tolerance of {tolerance:.4%}; largest channel difference "
                f"{reply['max_channel_delta']}; within x {box['x']}, y {box['y']}, "
                f"{box['width']} x {box['height']} px; diff picture: {diff_path}")
        return reply

    def _golden_path(self, golden: str) -> str:
        if os.path.isabs(golden) or self.golden_dir is None:
            return os.path.abspath(golden)
        return os.path.join(self.golden_dir, golden)

    def _exchange_name(self, path: str) -> str:
        """A new name for `path` in the export folder, relative to it."""
        folder = os.path.join(self._sim.export_dir or self._sim.data_dir, _EXCHANGE_FOLDER)
        os.makedirs(folder, exist_ok=True)
        # Numbered: two golden files of one name in different folders do not meet.
        self._copies += 1
        return f"{_EXCHANGE_FOLDER}/{self._copies:04d}-{os.path.basename(path)}"

    def _write_golden(self, path: str) -> Dict[str, Any]:
        copy = self._exchange_name(path)
        reply = self._sim.control.save_card(copy)
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        shutil.copyfile(reply["path"], path)
        self.updated.append(path)
        return reply
