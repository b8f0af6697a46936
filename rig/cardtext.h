#pragma once

#include "embossjob.h"
#include "formattable.h"

#include <QChar>
#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

// The card's size in pixels and its scale, to tell glyphs beyond the card and to give places in
// 0.1 mm as the host does.
struct CardGeometry {
    QSize pixels;
    double pixelsPerTenthMm = 0; // pixels per inch x screen scale / 254
};

// One line of the host's emboss data as it came out on the card.
struct CardLine {
    int field = 0; // the emboss data line, 1 for the first: the format field it used
    int x = 0;     // its first glyph as "glyphs" gives it, in card pixels
    int y = 0;
    int xTenthMm = 0; // the same place in 0.1 mm
    int yTenthMm = 0;
    int font = 0;       // the field's font selector
    int pitch = 0;      // the field's pitch in 1/140 inch
    int fontHeight = 0; // the cell height in pixels
    bool rotated = false;
    QString text;     // the characters in reading order, one blank per empty position between
    int overlaps = 0; // glyphs whose ink runs into the previous glyph's (pitch below the font)
    int outside = 0;  // glyphs whose ink reaches beyond the card
};

// Groups a job's struck glyphs into the lines a person reads on the card: one per line of the
// host's emboss data that struck anything, top to bottom, then left to right. A line's text
// reads as the host sent it, inner blanks kept; turned (Reverse) fields too, in the order sent.
class CardText
{
public:
    // Where a character's ink lies in an upright cell of the given height, from its top-left.
    using GlyphInk = std::function<QRect(QChar character, int cellHeight)>;

    CardText(const FormatTable &format, CardGeometry card, GlyphInk ink);

    std::vector<CardLine> lines(const StrikeRecord &strikes) const;

    // {"lines":[...],"text":"...","overlaps":N,"outside":N}: the lines and their totals; "text"
    // joins the lines' texts with line ends.
    static QJsonObject toJson(const std::vector<CardLine> &lines);

private:
    CardLine lineOf(std::vector<StruckGlyph> glyphs) const;

    const FormatTable &m_format;
    CardGeometry m_card;
    GlyphInk m_ink;
};
