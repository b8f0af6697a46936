"""The card a host's job leaves, read back as text and compared with a golden picture.

Write the golden picture once from a card you have checked by eye, then compare with it:
    pytest --vorlak build/app/vorlak --vorlak-update-golden test_card.py
    pytest --vorlak build/app/vorlak test_card.py
"""

from vorlak_rig import Field


def test_visa_card(vorlak):
    vorlak.control.press("clear")
    vorlak.control.wait_idle()
    host = vorlak.host()
    host.send_format(540, 856, [Field(y=250, x=60, font=1, pitch=25), Field(y=400, x=60)])
    host.send_emboss(["4000 1234 5678", "VALID  12/29"], "00001")
    vorlak.control.wait_idle(60000)

    vorlak.card.assert_text(["4000 1234 5678", "VALID  12/29"])
    lines = vorlak.card.text()
    assert [line["overlaps"] + line["outside"] for line in lines] == [0, 0]
    # Font rendering differs a little between machines: a thousandth of the pixels may differ.
    vorlak.card.assert_matches("golden/visa.png", tolerance=0.001)
