#include "cardtext.h"

#include "hosttext.h"

#include <QJsonArray>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace
{

constexpr int kTouchingColumns = 1;

// The glyph's ink on the card: a turned glyph is turned about its anchor.
QRect inkOnCard(const StruckGlyph &glyph, const QRect &ink)
{
    if (!glyph.rotated)
        return ink.translated(glyph.x, glyph.y);
    return QRect(glyph.x - ink.x() - ink.width(), glyph.y - ink.y() - ink.height(), ink.width(),
                 ink.height());
}

int tenths(int pixels, double pixelsPerTenthMm)
{
    return pixelsPerTenthMm > 0 ? int(std::lround(pixels / pixelsPerTenthMm)) : 0;
}

} // namespace

CardText::CardText(const FormatTable &format, CardGeometry card, GlyphInk ink)
    : m_format(format), m_card(card), m_ink(std::move(ink))
{
}

std::vector<CardLine> CardText::lines(const StrikeRecord &strikes) const
{
    std::map<int, std::vector<StruckGlyph>> byLine;
    for (const StruckGlyph &glyph : strikes)
        byLine[glyph.line].push_back(glyph);
    std::vector<CardLine> lines;
    for (auto &[line, glyphs] : byLine)
        lines.push_back(lineOf(std::move(glyphs)));
    auto top = [](const CardLine &l) { return l.rotated ? l.y - l.fontHeight : l.y; };
    std::stable_sort(lines.begin(), lines.end(), [&](const CardLine &a, const CardLine &b) {
        return std::tuple(top(a), a.x, a.field) < std::tuple(top(b), b.x, b.field);
    });
    return lines;
}

CardLine CardText::lineOf(std::vector<StruckGlyph> glyphs) const
{
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const StruckGlyph &a, const StruckGlyph &b) {
        return a.column < b.column;
    });
    const StruckGlyph &first = glyphs.front();
    const FieldDef &field = m_format.entry(first.line);
    CardLine line;
    line.field = first.line + 1;
    line.x = first.x;
    line.y = first.y;
    line.xTenthMm = tenths(first.x, m_card.pixelsPerTenthMm);
    line.yTenthMm = tenths(first.y, m_card.pixelsPerTenthMm);
    line.font = field.Font.digitValue();
    ParseHostInteger(field.Pitch, line.pitch);
    line.fontHeight = first.fontHeight;
    line.rotated = first.rotated;

    const QRect card(QPoint(0, 0), m_card.pixels);
    const StruckGlyph *previous = nullptr;
    QRect previousInk;
    for (const StruckGlyph &glyph : glyphs) {
        const QRect ink = inkOnCard(glyph, m_ink(glyph.character, glyph.fontHeight));
        if (previous) {
            line.text += QString(std::max(0, glyph.column - previous->column - 1), QChar(' '));
            // Side by side: only their widths can meet. Serifs of neighbours at the usual pitch
            // may share a pixel column (V and A): touching, not running into each other.
            const int shared = std::min(ink.right(), previousInk.right()) -
                               std::max(ink.left(), previousInk.left()) + 1;
            if (shared > kTouchingColumns)
                ++line.overlaps;
        }
        line.text += glyph.character;
        // A character the face has no ink for is beyond the card when its place is.
        if (ink.isEmpty() ? !card.contains(glyph.x, glyph.y) : !card.contains(ink))
            ++line.outside;
        previous = &glyph;
        previousInk = ink;
    }
    return line;
}

QJsonObject CardText::toJson(const std::vector<CardLine> &lines)
{
    QJsonArray list;
    QStringList texts;
    int overlaps = 0;
    int outside = 0;
    for (const CardLine &l : lines) {
        list.append(QJsonObject{{QStringLiteral("field"), l.field},
                                {QStringLiteral("x"), l.x},
                                {QStringLiteral("y"), l.y},
                                {QStringLiteral("x_tenth_mm"), l.xTenthMm},
                                {QStringLiteral("y_tenth_mm"), l.yTenthMm},
                                {QStringLiteral("font"), l.font},
                                {QStringLiteral("pitch"), l.pitch},
                                {QStringLiteral("font_height"), l.fontHeight},
                                {QStringLiteral("rotated"), l.rotated},
                                {QStringLiteral("text"), l.text},
                                {QStringLiteral("overlaps"), l.overlaps},
                                {QStringLiteral("outside"), l.outside}});
        texts.append(l.text);
        overlaps += l.overlaps;
        outside += l.outside;
    }
    return {{QStringLiteral("lines"), list},
            {QStringLiteral("text"), texts.join(QLatin1Char('\n'))},
            {QStringLiteral("overlaps"), overlaps},
            {QStringLiteral("outside"), outside}};
}
