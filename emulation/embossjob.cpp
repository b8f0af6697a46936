/*
 * Runs one emboss job on a card surface. RunEmbossJob marks the machine busy and splits the field
 * text into lines. build then places each character by its field's font, pitch and position, and
 * strike draws the queued glyphs with sound and a fixed pace. Glyphs in Reverse mode are drawn
 * turned during build; upright ones wait in the queue. Every glyph that leaves a mark is added to
 * the strike record with its line and column. When diagnosing, build reports odd fields and
 * off-card glyphs before placing a line, and a failure reports where it happened; finalSteps runs
 * however the job ends.
 */
#include "embossjob.h"

#include "cardsurface.h"
#include "cardunits.h"
#include "hosttext.h"
#include "machine.h"
#include "vorlakerror.h"

#include <QCoreApplication>

#include <utility>

namespace
{
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kGrey(0x80, 0x80, 0x80);
const QString kGlyphFont = QString::fromLatin1(EmbossJob::kGlyphFace);
constexpr int kReverseAngle = 180;

bool isDecimalDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Blanks and control characters leave no mark and are not struck.
bool leavesMark(QChar c)
{
    // Every code above 0x20 counts, so DEL and non-ASCII characters are struck as well.
    return c.unicode() > 0x20;
}
} // namespace

EmbossJob::EmbossJob(Machine &machine, CardSurface &surface, const FormatTable &table,
                     const SetupValues &setup, StrikeRecord &record)
    : m_machine(machine), m_surface(surface), m_table(table), m_setup(setup), m_record(record)
{
}

int32_t EmbossJob::FontHeightPixels(int selector) const
{
    const int millimetres = selector == 1 ? m_setup.font1Height() : m_setup.font0Height();
    // Turns the millimetres into pixels for the surface's ppi and the machine's screen scale.
    return ::FontHeightPixels(millimetres, m_surface.ppi(), m_machine.state().ScreenScale);
}

void EmbossJob::RunEmbossJob(const QString &fieldText)
{
    // Busy is set before the try, so the finalSteps that clears it runs on every path out.
    m_machine.state().Busy = true;
    try {
        emit m_machine.jobStarted();
        const QStringList lines = SplitFieldLines(fieldText);
        EmbossQueue queue;
        build(lines, queue);
        strike(queue);
    } catch (const std::exception &error) {
        // Line and character come from m_atLine and m_atCharacter as build left them, shown
        // counted from 1; with no current character, only the line is named.
        if (m_machine.diagnosing()) {
            const QString where = m_atCharacter >= 0
                                      ? QStringLiteral("emboss line %1, character %2")
                                            .arg(m_atLine + 1)
                                            .arg(m_atCharacter + 1)
                                      : QStringLiteral("emboss line %1").arg(m_atLine + 1);
            m_machine.diagnose(DiagnosticCode::ConversionError,
                               QStringLiteral("the job fails at %1: %2; glyphs struck: %3")
                                   .arg(where, QString::fromUtf8(error.what()))
                                   .arg(m_record.size()));
        }
        // finalSteps runs before the rethrow, so Busy is cleared and the closing sound and rest
        // happen on failure too; the same exception then reaches the caller.
        finalSteps();
        throw;
    } catch (...) {
        finalSteps();
        throw;
    }
    finalSteps();
}

void EmbossJob::diagnoseLine(qsizetype i, const QString &line, const FieldDef &field)
{
    const QString shownLine = describeHostText(line);
    // The line has no field of its own in the current format; a null font selector marks an entry
    // never written, otherwise its leftover values are quoted.
    if (i >= m_table.Count) {
        const QString entry =
            field.Font.isNull()
                ? QStringLiteral("entry %1, which was never written (its font selector is #0, no "
                                 "digit)")
                      .arg(i + 1)
                : QStringLiteral("entry %1 left over from an earlier, longer format (font %2, "
                                 "pitch \"%3\", y \"%4\", x \"%5\")")
                      .arg(i + 1)
                      .arg(describeHostText(QString(field.Font)), describeHostText(field.Pitch),
                           describeHostText(field.Y), describeHostText(field.X));
        m_machine.diagnose(DiagnosticCode::LineBeyondCount,
                           QStringLiteral("emboss line %1 (\"%2\") is beyond the format's %3 "
                                          "fields: it uses %4")
                               .arg(i + 1)
                               .arg(shownLine)
                               .arg(m_table.Count)
                               .arg(entry));
    }
    // Only a digit selector can be converted; build throws on anything else, and the failure's own
    // diagnostic reports it.
    if (!isDecimalDigit(field.Font))
        return; // the job fails on it: conversion_error says so
    // For example, '7' gives 7, which is over 2 and reported; '0' to '2' pass silently.
    const int selector = field.Font.unicode() - u'0';
    if (selector > 2) {
        // %1 appears twice; arg fills both with the line number, since line i uses field i + 1.
        m_machine.diagnose(DiagnosticCode::FontSelectorUndefined,
                           QStringLiteral("emboss line %1 uses field %1's font selector %2, "
                                          "which is undefined: the Font 0 height (%3 mm) is used")
                               .arg(i + 1)
                               .arg(selector)
                               .arg(m_setup.font0Height()));
    }
    // An empty line places no glyph, so its unreadable positions are not reported.
    if (line.isEmpty())
        return;
    // y and x each get their own diagnostic, y first; the name is the letter shown in the message.
    for (const auto &[name, text] : {std::pair{"y", &field.Y}, std::pair{"x", &field.X}}) {
        int32_t value = 0;
        if (!ParseHostInteger(*text, value)) {
            m_machine.diagnose(DiagnosticCode::PositionNotANumber,
                               QStringLiteral("emboss line %1 (\"%2\"): field %1's %3 \"%4\" "
                                              "is not a number and counts as 0")
                                   .arg(i + 1)
                                   .arg(shownLine, QLatin1String(name), describeHostText(*text)));
        }
    }
}

// One diagnostic per line: how many of its glyphs' cells reach beyond the card, and the first.
void EmbossJob::diagnoseGlyphsOffCard(qsizetype i, const QString &line, const FieldDef &field,
                                      int32_t xBase, int32_t yField, int32_t cellHeight)
{
    if (m_cardWidthTenths <= 0 || m_cardHeightTenths <= 0)
        return; // card_size_zero has said it
    const EmulatorState &state = m_machine.state();
    const int ppi = m_surface.ppi();
    // The card's size in pixels, on the same scale as the glyph positions computed below.
    const int32_t width = CardPixels(m_cardWidthTenths, ppi, state.ScreenScale);
    const int32_t height = CardPixels(m_cardHeightTenths, ppi, state.ScreenScale);
    int32_t value = 0;
    if (!ParseHostInteger(field.Pitch, value))
        return; // the job fails on its first glyph
    int outside = 0;
    int marks = 0;
    QString first;
    // Only marking characters are checked, but j still counts blanks, so positions match build's.
    for (qsizetype j = 0; j < line.size(); ++j) {
        if (!leavesMark(line.at(j)))
            continue;
        ++marks;
        const int32_t x =
            CharOffset(field.Pitch, j, ppi, state.ScreenScale, state.PitchBase) + xBase;
        // Cells hang above the field's y; upright ones start at x, turned ones end there.
        const int32_t top = yField - cellHeight;
        // An upright cell is off at x equal to the width, and a turned cell is off at x 0, because
        // it ends at x. With width 500: upright x 500 is off, turned x 500 is on, turned x 0 is
        // off. Vertically, a cell is off when its top is above 0 or y is below the card.
        const bool off = top < 0 || yField > height ||
                         (m_setup.reverse() ? x <= 0 || x > width : x < 0 || x >= width);
        if (!off)
            continue;
        // Only the first outside glyph is described; the rest are only counted.
        if (outside++ == 0) {
            first = QStringLiteral("character %1 '%2' at x %3, y %4 to %5")
                        .arg(j + 1)
                        .arg(describeHostText(QString(line.at(j))))
                        .arg(x)
                        .arg(top)
                        .arg(yField);
        }
    }
    if (outside == 0)
        return;
    m_machine.diagnose(DiagnosticCode::GlyphOutsideCard,
                       QStringLiteral("emboss line %1: %2 of its %3 glyphs reach beyond the %4 x "
                                      "%5 px card (field x \"%6\", y \"%7\"), the first %8")
                           .arg(i + 1)
                           .arg(outside)
                           .arg(marks)
                           .arg(width)
                           .arg(height)
                           .arg(describeHostText(field.X), describeHostText(field.Y), first));
}

void EmbossJob::build(const QStringList &lines, EmbossQueue &queue)
{
    const EmulatorState &state = m_machine.state();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // A reference into the live table: a format decoded meanwhile applies at once.
        const FieldDef &field = m_table.entry(i);
        m_atLine = i;
        m_atCharacter = -1;
        // Read once per line, then used for both diagnostic steps of that line.
        const bool diagnosing = m_machine.diagnosing();
        if (diagnosing)
            diagnoseLine(i, line, field);
        // The font check comes after diagnosis, so the line's diagnostics come out before the
        // failure.
        if (!isDecimalDigit(field.Font))
            throw VorlakError(ConversionErrorText(QString(field.Font)));
        const int32_t fontHeight = FontHeightPixels(field.Font.unicode() - u'0');
        // Set before TextHeight, so the cell height is measured in this field's size; every line
        // uses the same face, and only the height follows the field.
        m_surface.setTextFont(kGlyphFont, true, kGrey, fontHeight);
        const int32_t cellHeight = m_surface.TextHeight(line);
        const int ppi = m_surface.ppi();
        // X and Y are host text in 0.1 mm, turned into surface pixels.
        const int32_t xBase = TenthsToPixels(field.X, ppi, state.ScreenScale);
        const int32_t yField = TenthsToPixels(field.Y, ppi, state.ScreenScale);
        if (diagnosing)
            diagnoseGlyphsOffCard(i, line, field, xBase, yField, cellHeight);

        // Characters are placed by their index alone: a blank still takes its position.
        for (qsizetype j = 0; j < line.size(); ++j) {
            // Runs before each character, blanks too, so polls and painting go on while a long
            // line is placed.
            QCoreApplication::processEvents();
            m_atCharacter = j;
            const QChar c = line.at(j);
            if (m_setup.reverse()) {
                const int32_t x =
                    CharOffset(field.Pitch, j, ppi, state.ScreenScale, state.PitchBase) + xBase;
                // White first, then grey one pixel further, as in strike; blanks are drawn this
                // way too but not recorded.
                m_surface.setTextColour(kWhite);
                m_surface.DrawRotatedText(QString(c), x, kReverseAngle, yField);
                m_surface.setTextColour(kGrey);
                m_surface.DrawRotatedText(QString(c), x + 1, kReverseAngle, yField + 1);
                if (leavesMark(c)) {
                    m_record.push_back({c, x, yField, fontHeight, true, int32_t(i), int32_t(j)});
                    emit m_machine.strikeDrawn();
                }
            } else if (leavesMark(c)) {
                const int32_t x =
                    CharOffset(field.Pitch, j, ppi, state.ScreenScale, state.PitchBase) + xBase;
                // The cell's top hangs a line height above the field's y: y 300 with cell height
                // 40 gives top 260.
                GlyphEntry entry(c, yField - cellHeight, x, fontHeight);
                entry.line = int32_t(i);
                entry.column = int32_t(j);
                queue.insert(std::move(entry));
            }
        }
    }
    // Reset so that a failure after build is not pinned to a line's character.
    m_atLine = -1;
    m_atCharacter = -1;
}

void EmbossJob::strike(const EmbossQueue &queue)
{
    EmulatorState &state = m_machine.state();
    // Queue order follows the character wheel, not the position on the card.
    for (const GlyphEntry &entry : queue) {
        QCoreApplication::processEvents();
        // Checked only before a strike, after events have run; the glyph in hand is not drawn, the
        // rest of the queue is left, and RunEmbossJob still ends normally.
        if (state.AbortRequested) {
            m_stoppedByReset = true;
            return;
        }
        m_machine.PlaySoundFile(QStringLiteral("Emboss.wav"));
        // The pace comes before the drawing: 25 glyphs take at least 25 × 160 = 4000 ms.
        m_machine.PumpedDelay(kStrikeMs);

        // The white copy shows as a highlight along the top and left edges of the grey glyph.
        const QString glyph(entry.character);
        // Each entry carries its own height, since one queue mixes lines of different fonts.
        m_surface.setTextHeight(entry.fontHeight);
        m_surface.setTextColour(kWhite);
        m_surface.TextOut(entry.x, entry.y, glyph);
        m_surface.setTextColour(kGrey);
        m_surface.TextOut(entry.x + 1, entry.y + 1, glyph);
        m_record.push_back(
            {entry.character, entry.x, entry.y, entry.fontHeight, false, entry.line, entry.column});
        emit m_machine.strikeDrawn();

        // Host input over the serial line is read and answered here, between strikes.
        m_machine.serialReceiveStep();

        // Waits in rounds of kPauseRoundMs until unpaused, in reset, or asked to clear;
        // ClearRequested is cleared here, so it ends only this wait.
        if (state.Paused) {
            while (state.Paused && !state.InReset && !state.ClearRequested)
                m_machine.PumpedDelay(kPauseRoundMs);
            state.ClearRequested = false;
        }
    }
}

void EmbossJob::finalSteps()
{
    // Busy is cleared before jobEnded is emitted, so receivers see the machine idle; the rest of
    // kRestMs runs with events still being processed.
    m_machine.state().Busy = false;
    emit m_machine.jobEnded();
    m_machine.PlaySoundFile(QStringLiteral("Reset.wav"));
    m_machine.PumpedDelay(kRestMs);
}
