/*
 * Draws the card: a white panel clipped to a rounded outline, whose child paint box paints a
 * stretched background picture and, over it, a transparent glyph layer. Jobs draw text through
 * CardSurface calls into that layer only. Each text is shaped once per font and kept in a cache,
 * and each strike adds its bounding rectangle to an accumulated dirty area that takeDrawnArea()
 * hands out. Erasing is either immediate (repaintNow) or deferred to the paint box's next paint
 * (invalidateCard). cardPicture() and cardRegion() render the panel itself inside its mask, so
 * exported images show exactly what the screen shows.
 */
#include "cardpanel.h"

#include "cardunits.h"
#include "emulatorstate.h"
#include "vorlakerror.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <utility>

// The paint area under the card's glyphs: the background picture, then the glyph layer (drawn
// "onto the panel", so it shows over the background).
class CardPaintBox : public QWidget
{
public:
    explicit CardPaintBox(CardPanel *panel) : QWidget(panel), m_panel(panel)
    {
        setObjectName(QStringLiteral("PaintBox"));
        // The box covers the whole panel, so letting mouse events through keeps them going to the
        // panel beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        // Passes the exposed rectangle on, so only that part of the glyph layer is copied.
        m_panel->paintPaintBox(painter, event->rect());
    }

private:
    CardPanel *m_panel;
};

namespace
{

const QString kFallbackFixedFont = QStringLiteral("Liberation Mono");

QStringList pictureFilters()
{
    QStringList patterns;
    // The first filter lists every format the image reader supports; the named filters below
    // appear only for formats in that same list.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray &format : formats)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    QStringList filters{
        QStringLiteral("Alle Bilddateien (%1)").arg(patterns.join(QLatin1Char(' ')))};
    const struct {
        const char *caption;
        const char *format;
        const char *pattern;
    } named[] = {
        {"JPEG-Bilddatei", "jpeg", "*.jpg *.jpeg"},
        {"PNG-Bilddatei", "png", "*.png"},
        {"Bitmaps", "bmp", "*.bmp"},
        {"Symbole", "ico", "*.ico"},
        {"TIFF-Bilddatei", "tiff", "*.tif *.tiff"},
    };
    for (const auto &entry : named) {
        if (formats.contains(QByteArray(entry.format)))
            filters.append(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(entry.caption),
                                                         QString::fromLatin1(entry.pattern)));
    }
    filters.append(QStringLiteral("Alle Dateien (*)"));
    return filters;
}

// The cell of a text drawn at the origin, with whatever its glyphs reach beyond it.
QRectF textArea(const CellFont &font, const QString &text, const QPaintDevice &device)
{
    // Measured on the device the text is drawn for, so the area matches the layer's resolution.
    const QFontMetricsF metrics(font.font, &device);
    const QRectF cell(0, 0, metrics.horizontalAdvance(text), font.cellHeight);
    // boundingRect is relative to the baseline; shifting it down by the ascent puts it in the
    // cell's coordinates, where the cell's top is y = 0.
    const QRectF ink = metrics.boundingRect(text).translated(0, font.ascent);
    // The union of the advance cell and the ink, with a margin of 2 pixels on every side.
    return cell.united(ink).adjusted(-2, -2, 2, 2);
}

} // namespace

CellFont FixedPitchCellFont(const QString &family, bool bold, int cellHeight,
                            const QPaintDevice &device)
{
    CellFont result;
    // A height of zero or less still gives a one-pixel cell, which keeps the division below away
    // from zero.
    result.cellHeight = std::max(cellHeight, 1);
    QFont font;
    font.setFamilies({family, kFallbackFixedFont});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(bold);
    font.setKerning(false);

    // The face's proportions, measured large so that the rounding of metrics does not matter.
    QFont reference(font);
    reference.setPixelSize(1000);
    const QFontMetricsF referenceMetrics(reference, &device);
    const qreal ascent = referenceMetrics.ascent();
    const qreal extent = ascent + referenceMetrics.descent();
    // Example: at pixel size 1000, suppose the ascent is 900 and the descent 300, so the extent is
    // 1200. A 24-pixel cell then needs an em of 24 * 1000 / 1200 = 20 pixels.
    const qreal emPixels = result.cellHeight * 1000.0 / extent;
    // Pixels become points at the device's vertical DPI: at 96 DPI, 20 pixels give 15 points.
    font.setPointSizeF(emPixels * 72.0 / device.logicalDpiY());
    result.font = font;
    // The baseline splits the cell in the face's own proportion. With the numbers above, lround(24
    // * 900 / 1200) = 18.
    result.ascent = static_cast<int>(std::lround(result.cellHeight * ascent / extent));
    return result;
}

QRegion RoundRectRegion(const QRect &rect, int ellipseWidth, int ellipseHeight)
{
    const int w = rect.width();
    const int h = rect.height();
    if (w <= 0 || h <= 0)
        return {};
    // Each ellipse is clamped to the rectangle, so its radii never exceed half the width or half
    // the height.
    const double rx = std::min(ellipseWidth, w) / 2.0;
    const double ry = std::min(ellipseHeight, h) / 2.0;
    // How far row y is cut in on both sides.
    auto inset = [&](int y) {
        // Each row is tested at its pixel centre. Rows inside the straight part of the sides (ry
        // <= centre <= h - ry) get dy = 0 and no cut.
        const double centre = y + 0.5;
        double dy = 0;
        if (centre < ry)
            dy = ry - centre;
        else if (centre > h - ry)
            dy = centre - (h - ry);
        if (dy <= 0 || rx <= 0)
            return 0;
        const double t = dy / ry;
        const double dx = rx * std::sqrt(std::max(0.0, 1.0 - t * t));
        // Example, with corners 40 x 40 (rx = ry = 20): row 0 has centre 0.5 and dy 19.5, so dx is
        // about 4.44 and the cut is ceil(15.06) = 16 on each side. Row 19 gets ceil(-0.49) = 0.
        return static_cast<int>(std::ceil(rx - dx - 0.5));
    };
    QRegion region;
    int top = 0;
    while (top < h) {
        const int cut = inset(top);
        int bottom = top + 1;
        // Consecutive rows with the same cut are merged into one rectangle, which keeps the
        // region's rectangle count low.
        while (bottom < h && inset(bottom) == cut)
            ++bottom;
        // A row whose cut meets in the middle adds nothing.
        if (w - 2 * cut > 0)
            region += QRect(rect.x() + cut, rect.y() + top, w - 2 * cut, bottom - top);
        top = bottom;
    }
    return region;
}

void RoundCardOutline(CardPanel *panel)
{
    panel->setMask(
        RoundRectRegion(panel->rect(), CardPanel::kCornerEllipse, CardPanel::kCornerEllipse));
    // The mask clips glyphs as well, so the card is also invalidated for a clean repaint at the
    // new outline.
    panel->invalidateCard();
}

CardPanel::CardPanel(QWidget *parent)
    : QWidget(parent), m_image(QStringLiteral(":/background.jpg")),
      m_screenScale(EmulatorState{}.ScreenScale)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // The paint box must exist before showPictureOpacity, and before RoundCardOutline, whose
    // invalidateCard updates it.
    PaintBox = new CardPaintBox(this);
    showPictureOpacity();
    resize(kDesignWidth, kDesignHeight);
    renewLayer();
    // Rounded at its design size from the start.
    RoundCardOutline(this);
    // The framework's own font, measured directly rather than through FixedPitchCellFont.
    // m_fontSet stays false, so setTextHeight can later derive the glyph face from it.
    CellFont framework;
    framework.font = font();
    const QFontMetrics metrics(framework.font);
    framework.cellHeight = metrics.height();
    framework.ascent = metrics.ascent();
    setFont(framework);
}

CardPanel::~CardPanel() = default;

void CardPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The paint box keeps covering the whole panel at every size.
    PaintBox->setGeometry(rect());
}

void CardPanel::renewLayer()
{
    // The layer is capped at the maximum size. Parts of a larger panel have no layer, so glyphs
    // drawn there are clipped away.
    const int w = std::min(width(), kMaxLayerWidth);
    const int h = std::min(height(), kMaxLayerHeight);
    if (w <= 0 || h <= 0) {
        m_layer = QImage();
        return;
    }
    m_layer = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // Fonts are sized for the panel's display; the layer takes its resolution.
    const int dotsPerMeter = static_cast<int>(std::lround(logicalDpiY() / 0.0254));
    m_layer.setDotsPerMeterX(dotsPerMeter);
    m_layer.setDotsPerMeterY(dotsPerMeter);
    m_layer.fill(Qt::transparent);
    m_shaped.clear(); // shaped for the old layer's resolution
}

void CardPanel::clearLayer()
{
    if (!m_layer.isNull())
        m_layer.fill(Qt::transparent);
}

void CardPanel::invalidateCard()
{
    // Hidden, no paint would come to take the glyphs away.
    if (isVisible())
        m_erasePending = true;
    else
        clearLayer();
    // The erase itself happens in paintPaintBox, which also drops anything drawn before that
    // paint.
    PaintBox->update();
}

void CardPanel::repaintNow()
{
    // The synchronous repaint below must not erase a second time, so the deferred erase is
    // cancelled here.
    m_erasePending = false;
    clearLayer();
    PaintBox->repaint();
}

void CardPanel::paintPaintBox(QPainter &painter, const QRect &area)
{
    if (m_erasePending) {
        m_erasePending = false;
        // A deferred erase runs before the layer is drawn, so that paint already shows the card
        // without glyphs.
        clearLayer();
    }
    PaintBoxPaint(painter);
    if (!m_layer.isNull())
        painter.drawImage(area.topLeft(), m_layer, area);
}

void CardPanel::PaintBoxPaint(QPainter &painter)
{
    if (m_image.isNull())
        return;
    if (PaintBox->width() > kMaxLayerWidth || PaintBox->height() > kMaxLayerHeight) {
        // A card larger than any screen (a host can ask for one): a stretched copy of that size
        // would take too much memory, so it is stretched at each paint.
        m_stretched = QImage();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(PaintBox->rect(), m_image);
        return;
    }
    // The stretched copy is rebuilt only when the paint box's size changes, or after
    // loadBackground drops it.
    if (m_stretched.size() != PaintBox->size()) {
        m_stretched = QImage(PaintBox->size(), QImage::Format_ARGB32_Premultiplied);
        m_stretched.fill(Qt::transparent);
        QPainter stretch(&m_stretched);
        stretch.setRenderHint(QPainter::SmoothPixmapTransform);
        stretch.drawImage(m_stretched.rect(), m_image);
    }
    painter.drawImage(QPoint(0, 0), m_stretched);
}

void CardPanel::acBackGroundExecute()
{
    // The dialog is parented to the window and kept, so later calls reuse it with its last
    // directory and filter.
    if (!OpenPictureDialog) {
        OpenPictureDialog = new QFileDialog(window());
        OpenPictureDialog->setObjectName(QStringLiteral("OpenPictureDialog"));
        OpenPictureDialog->setFileMode(QFileDialog::ExistingFile);
        OpenPictureDialog->setAcceptMode(QFileDialog::AcceptOpen);
        OpenPictureDialog->setNameFilters(pictureFilters());
    }
    if (OpenPictureDialog->exec() == QDialog::Accepted) {
        const QStringList files = OpenPictureDialog->selectedFiles();
        if (!files.isEmpty())
            loadBackground(files.first());
    }
    // Also runs when the operator cancels. If loadBackground throws, the exception leaves before
    // this line is reached.
    invalidateCard();
}

void CardPanel::loadBackground(const QString &fileName)
{
    QImageReader reader(fileName);
    // Applies the orientation stored in the file, so rotated photos show upright.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        throw VorlakError(QStringLiteral("%1 (%2)").arg(reader.errorString(),
                                                        QDir::toNativeSeparators(fileName)));
    // Kept in a format that stretches fast.
    m_image = picture.convertToFormat(
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // The stale stretched copy is dropped; the next paint stretches the new picture.
    m_stretched = QImage();
    // The new picture may differ from the old one in transparency, so the paint box's opacity is
    // set again.
    showPictureOpacity();
}

void CardPanel::showPictureOpacity()
{
    // A picture without transparency covers every pixel of the paint box: told so, Qt no
    // longer paints the panel and the window beneath the glyph at each strike.
    PaintBox->setAttribute(Qt::WA_OpaquePaintEvent, !m_image.hasAlphaChannel());
}

int CardPanel::ppi() const
{
    return logicalDpiX();
}

void CardPanel::SetCardSize(int32_t width, int32_t height)
{
    // Card units become pixels at this panel's DPI and screen scale; a negative result becomes 0.
    const int w = std::max(0, CardPixels(width, ppi(), m_screenScale));
    const int h = std::max(0, CardPixels(height, ppi(), m_screenScale));
    resize(w, h);
    PaintBox->setGeometry(rect());
    // A fresh, cleared layer for the new size, then the outline is rounded again and the card
    // invalidated.
    renewLayer();
    RoundCardOutline(this);
}

void CardPanel::setTextFont(const QString &name, bool bold, const QColor &colour, int cellHeight)
{
    // The colour is always taken, even when the font stays the same.
    m_colour = colour;
    // The same face, boldness and height as the current glyph font keep both the font and the
    // cache of shaped texts.
    if (m_fontSet && name == m_fontName && bold == m_fontBold && cellHeight == m_font.cellHeight)
        return;
    m_fontSet = true;
    m_fontName = name;
    m_fontBold = bold;
    setFont(FixedPitchCellFont(name, bold, cellHeight, *this));
}

void CardPanel::setTextHeight(int cellHeight)
{
    // A glyph font is built even at an unchanged height, replacing the framework's proportional
    // font with the fixed-pitch face.
    if (!m_fontSet) {
        // Still the framework's font: it takes the glyph face at the wanted height.
        m_fontSet = true;
        m_fontName = m_font.font.family();
        m_fontBold = m_font.font.bold();
    } else if (cellHeight == m_font.cellHeight) {
        return;
    }
    setFont(FixedPitchCellFont(m_fontName, m_fontBold, cellHeight, *this));
}

void CardPanel::setTextColour(const QColor &colour)
{
    m_colour = colour;
}

int CardPanel::TextHeight(const QString &) const
{
    // Every text in the current fixed cell font has the same height, so the text itself is not
    // looked at.
    return m_font.cellHeight;
}

void CardPanel::TextOut(int x, int y, const QString &text)
{
    drawText(text, x, y, 0);
}

void CardPanel::DrawRotatedText(const QString &text, int x, int angle, int y)
{
    // The parameters come in the order x, angle, y; the angle is passed on in degrees.
    drawText(text, x, y, angle);
}

void CardPanel::setFont(const CellFont &font)
{
    m_font = font;
    // Shaped texts belong to the old font and are discarded.
    m_shaped.clear();
}

const CardPanel::ShapedText &CardPanel::shaped(const QString &text)
{
    auto found = m_shaped.find(text);
    if (found != m_shaped.end())
        return *found->second;
    // When the cache is full it is emptied wholly rather than evicting single entries. Entries
    // live behind unique_ptr, so a returned reference stays valid until the next clear, which can
    // come from this function, setFont or renewLayer.
    if (m_shaped.size() >= kMaxShapedTexts)
        m_shaped.clear();
    auto entry = std::make_unique<ShapedText>();
    // What QPainter::drawText does at each call: the font resolved for the layer, the
    // painter's direction, one line of unbounded width.
    entry->layout.setText(text);
    // The font is resolved for the layer, so glyphs are shaped at the layer's DPI set in
    // renewLayer.
    entry->layout.setFont(QFont(m_font.font, &m_layer));
    QTextOption option;
    option.setTextDirection(QGuiApplication::layoutDirection());
    entry->layout.setTextOption(option);
    entry->layout.setCacheEnabled(true);
    entry->layout.beginLayout();
    entry->layout.createLine().setPosition(QPointF(0, 0));
    entry->layout.endLayout();
    entry->area = textArea(m_font, text, *this);
    return *m_shaped.emplace(text, std::move(entry)).first->second;
}

void CardPanel::drawText(const QString &text, int x, int y, int angle)
{
    // Nothing is drawn without a layer (zero-sized panel) or for empty text, and the drawn area
    // does not grow.
    if (m_layer.isNull() || text.isEmpty())
        return;
    const ShapedText &glyphs = shaped(text);
    QPainter painter(&m_layer);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_colour);
    painter.translate(x, y);
    // Counter-clockwise on the screen is a negative angle for the painter.
    painter.rotate(-angle);
    // The baseline m_font.ascent below the cell's top; the layout's line has its top at the
    // point given.
    glyphs.layout.draw(&painter, QPointF(0, m_font.ascent - glyphs.layout.lineAt(0).ascent()));
    // The text's area, rotated with the painter, becomes its bounding rectangle on the layer.
    const QRect dirty = painter.transform().mapRect(glyphs.area).toAlignedRect();
    painter.end();
    // The drawn area accumulates across strikes, limited to the layer, until takeDrawnArea
    // collects it.
    m_drawnArea |= dirty & m_layer.rect();
    PaintBox->update(dirty);
}

QRect CardPanel::takeDrawnArea()
{
    // Returns the accumulated area and resets it to empty in one step.
    return std::exchange(m_drawnArea, QRect());
}

QImage CardPanel::cardRegion(const QRect &area)
{
    // Parts of the request outside the panel are dropped, and the picture has the clipped size; an
    // area fully outside gives an empty image.
    const QRect inside = area & rect();
    QImage picture(inside.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    if (inside.isEmpty())
        return picture;
    // Only pixels inside the rounded mask (the whole panel when no mask is set) are rendered; the
    // rest stays transparent.
    const QRegion outline = (mask().isEmpty() ? QRegion(rect()) : mask()) & inside;
    if (outline.isEmpty())
        return picture;
    QPainter painter(&picture);
    // render() puts the region's bounding rectangle at the offset given.
    render(&painter, outline.boundingRect().topLeft() - inside.topLeft(), outline);
    return picture;
}

QImage CardPanel::cardPicture()
{
    QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QRegion outline = mask().isEmpty() ? QRegion(rect()) : mask();
    // render() paints the panel with its paint box and glyph layer, clipped to the outline.
    render(&painter, QPoint(), outline);
    return picture;
}
