"""The card helpers through the real program: the text as struck, golden pictures."""

import os

import pytest

import vorlak_rig
from vorlak_rig import Field

# Writes the golden picture with --vorlak-update-golden, compares with it otherwise.
GOLDEN_TEST = """
from vorlak_rig import Field

def test_card(vorlak):
    host = vorlak.host()
    host.send_format(540, 856, [Field(100, 50)])
    host.send_emboss([{text!r}], "00001")
    vorlak.control.wait_idle(60000)
    vorlak.card.assert_matches("golden/card.png", tolerance=0.0001)
"""


def emboss(sim, lines):
    host = sim.host()
    host.send_format(540, 856, [Field(100, 50, 0, 14), Field(250, 50, 1, 25)])
    host.send_emboss(lines, "00001")
    sim.control.wait_idle(60000)


def test_text_reads_as_sent(vorlak):
    emboss(vorlak, ["4000 1234", "VALID  12/29"])
    lines = vorlak.card.text()
    assert [(line["field"], line["text"], line["font"]) for line in lines] == [
        (1, "4000 1234", 0), (2, "VALID  12/29", 1)]
    vorlak.card.assert_text(["4000 1234", "VALID  12/29"])
    with pytest.raises(AssertionError) as failure:
        vorlak.card.assert_text(["4000 1234", "VALID 12/29"])
    assert "- VALID 12/29\n+ VALID  12/29" in str(failure.value)


def test_golden_pictures_written_compared_and_diffed(pytester, vorlak_program, monkeypatch):
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(vorlak_rig.__file__)))
    monkeypatch.setenv("PYTHONPATH", package_parent)
    args = ["-p", "vorlak_rig.pytest_plugin", "-p", "no:cacheprovider",
            f"--vorlak={vorlak_program}"]
    golden = pytester.path / "golden" / "card.png"
    diff = pytester.path / "golden" / "card.diff.png"

    pytester.makepyfile(test_golden=GOLDEN_TEST.format(text="AB"))
    result = pytester.runpytest_subprocess("--vorlak-update-golden", *args)
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["*vorlak: golden pictures written*", f"*{golden}"])
    assert golden.is_file()

    pytester.runpytest_subprocess(*args).assert_outcomes(passed=1)
    assert not diff.exists()

    pytester.makepyfile(test_golden=GOLDEN_TEST.format(text="AC"))
    result = pytester.runpytest_subprocess(*args)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([f"*the card differs from {golden}: * pixels*diff picture: {diff}"])
    assert diff.is_file()
