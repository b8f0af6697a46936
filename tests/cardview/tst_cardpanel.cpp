// The card view as pixels: its size and rounded outline, the stretched background, the glyph
// layer and when it is erased, cell-height fonts and turned text.

#include "cardpanel.h"
#include "cardunits.h"
#include "pixels.h"
#include "vorlakerror.h"
#include "widgetpictures.h"

#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{
// The work space behind the card. Any grabbed pixel outside the card's mask must show exactly this
// colour, which is how the tests see the corners cut away.
const QColor kWorkSpace(0x57, 0x57, 0x57);
// The glyph colour used by most tests; a grabbed pixel of exactly this colour counts as visible
// glyph ink.
const QColor kGrey(0x80, 0x80, 0x80);

// The card on a dark work space, as the main window places it.
struct Stage {
    // The frame paints its own background in kWorkSpace so that the cut corners show that colour
    // in a grab. The card sits at (10, 11), off the origin, so tests can check that a resize keeps
    // its position; grabs are only taken once the window is exposed.
    Stage()
    {
        frame.setAutoFillBackground(true);
        QPalette p = frame.palette();
        p.setColor(QPalette::Window, kWorkSpace);
        frame.setPalette(p);
        frame.resize(640, 480);
        card = new CardPanel(&frame);
        card->move(10, 11);
        frame.show();
        (void)QTest::qWaitForWindowExposed(&frame);
    }
    // What the operator sees of the card, corners included.
    QImage seen() { return frame.grab(QRect(card->pos(), card->size())).toImage(); }

    // Parent of the card, so the card is destroyed with the Stage.
    QWidget frame;
    CardPanel *card = nullptr;
};

// QImage::save picks the format from the suffix of the name, so "q.png" and "q.bmp" give files of
// those formats; the result of the save is not checked.
QString writePicture(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// Four 10 x 10 blocks: red top left, green top right, blue bottom left, yellow bottom right.
// Stretched over a card, the middle of each quarter shows one pure colour whatever the scaling
// filter does at the block borders.
QImage quadrants()
{
    QImage image(20, 20, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 10, 10, Qt::red);
    p.fillRect(10, 0, 10, 10, Qt::green);
    p.fillRect(0, 10, 10, 10, Qt::blue);
    p.fillRect(10, 10, 10, 10, Qt::yellow);
    return image;
}
} // namespace

// Each slot builds its own Stage where it needs a card, so no slot depends on what an earlier one
// left behind.
class TestCardPanel : public QObject
{
    Q_OBJECT
private slots:
    void designSizeWithRoundedCorners();
    void roundRectRegion_data();
    void roundRectRegion();
    void cardSizeFromFormat_data();
    void cardSizeFromFormat();
    void outlineClipsGlyphsAndBackground();
    void builtInBackground();
    void backgroundIsStretched();
    void backgroundIsStretchedOverAHugeCard();
    void unreadablePictureKeepsOldOne();
    void pictureDialog();
    void explicitRepaintsEraseGlyphsExposesDoNot();
    void cellHeightFonts();
    void rotatedText_data();
    void rotatedText();
    void noteInTheFrameworkFont();
    void glyphsAreWhatDrawTextGives_data();
    void glyphsAreWhatDrawTextGives();
    void strikesPaintedOneByOneShowWhatAFullPaintShows_data();
    void strikesPaintedOneByOneShowWhatAFullPaintShows();
    void aCopyKeptByDrawnAreasStaysTheCard_data();
    void aCopyKeptByDrawnAreasStaysTheCard();
};

// Before any SetCardSize the card has its design size of 500 x 318. The cut along the top edge
// ends between x 15 (outside) and x 16 (inside), and x 483 mirrors x 16 (499 - 16). Inside the
// corner, (5, 5) is cut and (6, 6) is kept.
void TestCardPanel::designSizeWithRoundedCorners()
{
    Stage stage;
    QCOMPARE(stage.card->size(), QSize(500, 318));
    const QRegion mask = stage.card->mask();
    for (const QPoint &p : {QPoint(0, 0), QPoint(499, 0), QPoint(0, 317), QPoint(499, 317),
                            QPoint(5, 5), QPoint(15, 0)})
        QVERIFY2(!mask.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    for (const QPoint &p : {QPoint(16, 0), QPoint(483, 0), QPoint(250, 0), QPoint(0, 159),
                            QPoint(499, 159), QPoint(250, 317), QPoint(6, 6), QPoint(250, 159)})
        QVERIFY2(mask.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

// Besides the two real card sizes, the rows include a rectangle narrower than the corner arguments
// of 40 and one only a single pixel high, where the corners from opposite sides meet.
void TestCardPanel::roundRectRegion_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << QSize(500, 318);
    QTest::newRow("card") << QSize(485, 306);
    QTest::newRow("narrower than the corners") << QSize(30, 100);
    QTest::newRow("one pixel high") << QSize(100, 1);
}

// Whatever the size: symmetric, the straight edges complete, the corners cut.
void TestCardPanel::roundRectRegion()
{
    QFETCH(QSize, size);
    // The region must stay inside the rectangle and be its own mirror image in both axes. It is
    // checked pixel by pixel, e.g. on the 500 wide row x 0 is paired with x 499.
    const QRegion region = RoundRectRegion(QRect(QPoint(0, 0), size), 40, 40);
    const int w = size.width();
    const int h = size.height();
    QVERIFY(QRect(0, 0, w, h).contains(region.boundingRect()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = region.contains(QPoint(x, y));
            QCOMPARE(region.contains(QPoint(w - 1 - x, y)), in);
            QCOMPARE(region.contains(QPoint(x, h - 1 - y)), in);
        }
    // The middle of the top edge is always kept, even at one pixel high. With a single row, top
    // and bottom are the same row, so the corner and left edge checks are only made for h > 1.
    QVERIFY(region.contains(QPoint(w / 2, 0)));
    if (h > 1) {
        QVERIFY(region.contains(QPoint(0, h / 2)));
        QVERIFY(!region.contains(QPoint(0, 0)));
    }
    // A rectangle of zero width gives an empty region, not a stray corner.
    QVERIFY(RoundRectRegion(QRect(0, 0, 0, 10), 40, 40).isEmpty());
}

void TestCardPanel::cardSizeFromFormat_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("pixels");
    // Sizes come in tenths of a millimetre. The rows fit a scale of about 0.567 pixel per tenth,
    // rounded: 856 gives 485, 540 gives 306, 100 gives 57 and 9999 gives 5669. A negative width
    // ends as 0.
    QTest::newRow("85.6 x 54.0 mm") << 856 << 540 << QSize(485, 306);
    QTest::newRow("no width") << 0 << 540 << QSize(0, 306);
    QTest::newRow("negative") << -20 << 100 << QSize(0, 57);
    QTest::newRow("larger than the window") << 9999 << 9999 << QSize(5669, 5669);
}

void TestCardPanel::cardSizeFromFormat()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, pixels);
    Stage stage;
    stage.card->setTextFont(QStringLiteral("Courier New"), true, kGrey, 28);
    stage.card->TextOut(100, 100, QStringLiteral("X"));
    stage.card->SetCardSize(width, height);
    QCOMPARE(stage.card->size(), pixels);
    // The card keeps its place on the work space, and its painting box is resized to cover it
    // exactly.
    QCOMPARE(stage.card->pos(), QPoint(10, 11));
    QCOMPARE(stage.card->PaintBox->geometry(), stage.card->rect());
    QVERIFY(!hasInk(stage.card->glyphLayer()));
    // The corner checks only make sense when the card is larger than the corners; the zero-width
    // row skips them.
    if (pixels.width() > 40 && pixels.height() > 40) {
        const QRegion mask = stage.card->mask();
        QVERIFY(!mask.contains(QPoint(pixels.width() - 1, pixels.height() - 1)));
        QVERIFY(mask.contains(QPoint(pixels.width() / 2, pixels.height() - 1)));
        // The layer covers the card up to its bounds, however large the card.
        QVERIFY(stage.card->glyphLayer().width() <= CardPanel::kMaxLayerWidth);
        QVERIFY(stage.card->glyphLayer().height() <= CardPanel::kMaxLayerHeight);
    }
    // Drawing on a card of any size is safe.
    stage.card->TextOut(-50, 3000, QStringLiteral("X"));
    // Text far outside the card, and on a card of zero width, must return without harm.
    stage.card->DrawRotatedText(QStringLiteral("X"), 5000, 180, -10);
}

void TestCardPanel::outlineClipsGlyphsAndBackground()
{
    Stage stage;
    stage.card->SetCardSize(856, 540);
    // The new size repaints the card at the next paint, which would erase what is drawn before.
    stage.card->repaintNow();
    stage.card->setTextFont(QStringLiteral("Courier New"), true, kGrey, 80);
    // A glyph across the top-left corner.
    stage.card->TextOut(-6, -16, QStringLiteral("#"));
    const QImage seen = stage.seen();
    const QImage &layer = stage.card->glyphLayer();
    const QRegion mask = stage.card->mask();
    int clipped = 0;
    int shown = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Only fully opaque layer pixels count as ink. Antialiased edges are blended with the
            // background and would not match kGrey exactly.
            const bool ink = qAlpha(layer.pixel(x, y)) == 255;
            if (!mask.contains(QPoint(x, y))) {
                QCOMPARE(QColor(seen.pixel(x, y)), kWorkSpace);
                clipped += ink;
            } else if (ink) {
                QCOMPARE(QColor(seen.pixel(x, y)), kGrey);
                ++shown;
            }
        }
    // Both counts must be positive: the glyph really crossed the outline, and the mask hid one
    // part of it while showing the other.
    QVERIFY2(clipped > 0 && shown > 0, qPrintable(QStringLiteral("%1 %2").arg(clipped).arg(shown)));
    // (484, 305) is the bottom-right pixel of the 485 x 306 card and lies in a cut corner.
    QCOMPARE(QColor(seen.pixel(484, 305)), kWorkSpace);
}

void TestCardPanel::builtInBackground()
{
    Stage stage;
    // The built-in picture is 600 x 400, not the card's 500 x 318, so it only fills the card when
    // stretched.
    const QImage &image = stage.card->Image();
    QCOMPARE(image.size(), QSize(600, 400));
    // Metal grey: no colour of its own.
    const QColor middle = image.pixelColor(300, 200);
    // Red and blue within 12 of each other, with green above 100, gives a light grey rather than a
    // tint.
    QVERIFY(std::abs(middle.red() - middle.blue()) < 12 && middle.green() > 100);
}

void TestCardPanel::backgroundIsStretched()
{
    QTemporaryDir dir;
    Stage stage;
    // The picture is loaded before the resize, so the stretch must follow the card's new size.
    stage.card->loadBackground(writePicture(dir, QStringLiteral("q.png"), quadrants()));
    stage.card->SetCardSize(856, 540);
    const QImage seen = stage.seen();
    // On the 485 x 306 card, the quarter middles are at about 485/4 = 121 and 3*485/4 = 363
    // across, and 306/4 = 76 and 3*306/4 = 229 down.
    QCOMPARE(QColor(seen.pixel(121, 76)), QColor(Qt::red));
    QCOMPARE(QColor(seen.pixel(363, 76)), QColor(Qt::green));
    QCOMPARE(QColor(seen.pixel(121, 229)), QColor(Qt::blue));
    QCOMPARE(QColor(seen.pixel(363, 229)), QColor(Qt::yellow));
}

// A card larger than any screen is stretched at each paint instead of being kept stretched.
void TestCardPanel::backgroundIsStretchedOverAHugeCard()
{
    QTemporaryDir dir;
    Stage stage;
    stage.card->loadBackground(writePicture(dir, QStringLiteral("q.png"), quadrants()));
    // 9999 tenths gives 5669 pixels, wider than the largest layer kept, so the check that follows
    // makes sure this path is actually taken.
    stage.card->SetCardSize(9999, 9999);
    QVERIFY(stage.card->width() > CardPanel::kMaxLayerWidth);
    const QImage seen = stage.frame.grab(QRect(stage.card->pos(), QSize(300, 300))).toImage();
    // Only the top-left 300 x 300 is grabbed. A quarter of this card is over 2800 pixels wide, so
    // (150, 150) lies well inside the red block.
    QCOMPARE(QColor(seen.pixel(150, 150)), QColor(Qt::red));
    // Going back to a normal size must show the picture freshly stretched to 485 x 306, with
    // nothing left over from the huge card.
    stage.card->SetCardSize(856, 540);
    QCOMPARE(QColor(stage.seen().pixel(363, 229)), QColor(Qt::yellow));
}

void TestCardPanel::unreadablePictureKeepsOldOne()
{
    QTemporaryDir dir;
    Stage stage;
    const QImage before = stage.card->Image();
    QFile text(dir.filePath(QStringLiteral("notes.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    // Two failing cases: a file named as a picture that holds text, and a file that does not
    // exist.
    for (const QString &path : {text.fileName(), dir.filePath(QStringLiteral("missing.jpg"))}) {
        try {
            stage.card->loadBackground(path);
            // Reached only if loadBackground returned normally; a failing load must throw.
            QFAIL("no error");
        } catch (const VorlakError &error) {
            // The message must end with the path in parentheses and be more than the path plus a
            // few characters, so it also says what went wrong.
            QVERIFY2(error.message().endsWith(QStringLiteral("(%1)").arg(path)),
                     qPrintable(error.message()));
            QVERIFY(error.message().size() > path.size() + 5);
        }
        // The picture held before the failed load stays unchanged.
        QCOMPARE(stage.card->Image(), before);
    }
}

void TestCardPanel::pictureDialog()
{
    QTemporaryDir dir;
    const QString good = writePicture(dir, QStringLiteral("q.bmp"), quadrants());
    const QString bad = dir.filePath(QStringLiteral("bad.jpg"));
    // An empty file with a picture suffix, which the loader cannot read; the result of open is not
    // checked.
    QFile(bad).open(QIODevice::WriteOnly);
    Stage stage;
    auto answer = [&](const QString &file) {
        // The zero-delay timer fires only once an event loop runs. The test relies on that being
        // the dialog's own loop, so OpenPictureDialog is already open when the answer is given.
        // The file name is captured by value because answer's argument is gone by then.
        QTimer::singleShot(0, [&stage, file] {
            QFileDialog *dialog = stage.card->OpenPictureDialog;
            if (file.isEmpty()) {
                dialog->reject();
            } else {
                // Typed in, as an operator would.
                auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(edit);
                edit->setText(file);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
    };
    // Puts a glyph on the layer, so each step after it can tell whether the card was repainted,
    // which erases the layer.
    auto strike = [&] {
        stage.card->setTextFont(QStringLiteral("Courier New"), true, kGrey, 28);
        stage.card->TextOut(100, 100, QStringLiteral("X"));
    };

    strike();
    answer(good);
    stage.card->acBackGroundExecute();
    // (15, 15) lies in the yellow block of quadrants, so yellow there shows that the chosen
    // picture was taken at its own 20 x 20 size.
    QCOMPARE(stage.card->Image().pixelColor(15, 15), QColor(Qt::yellow));
    QVERIFY(stage.card->OpenPictureDialog->nameFilters().first().contains(QStringLiteral("*.jpg")));
    // The erase happens at the next paint, not inside the call, so the check is retried until it
    // does.
    QTRY_VERIFY(!hasInk(stage.card->glyphLayer()));

    // Cancel keeps the picture, but the card is repainted all the same.
    strike();
    answer(QString());
    stage.card->acBackGroundExecute();
    QCOMPARE(stage.card->Image().pixelColor(15, 15), QColor(Qt::yellow));
    QTRY_VERIFY(!hasInk(stage.card->glyphLayer()));

    // A file that is no picture: the loader's error, the old picture, no repaint.
    strike();
    answer(bad);
    bool failed = false;
    try {
        stage.card->acBackGroundExecute();
    } catch (const VorlakError &) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(stage.card->Image().pixelColor(15, 15), QColor(Qt::yellow));
    // The wait gives any scheduled paint the chance to run; ink still present shows that the
    // failed load scheduled no repaint.
    QTest::qWait(20);
    QVERIFY(hasInk(stage.card->glyphLayer()));
}

void TestCardPanel::explicitRepaintsEraseGlyphsExposesDoNot()
{
    Stage stage;
    CardPanel &card = *stage.card;
    card.setTextFont(QStringLiteral("Courier New"), true, kGrey, 28);
    card.TextOut(100, 100, QStringLiteral("X"));
    // The glyph's bounds on the layer are where the grabbed card must show at least one kGrey
    // pixel.
    const QRect glyph = inkBounds(card.glyphLayer());
    auto showsGlyph = [&] {
        const QImage seen = stage.seen();
        for (int y = glyph.top(); y <= glyph.bottom(); ++y)
            for (int x = glyph.left(); x <= glyph.right(); ++x)
                if (QColor(seen.pixel(x, y)) == kGrey)
                    return true;
        return false;
    };
    QVERIFY(showsGlyph());

    // The window system repaints (covered, restored): the card keeps its glyphs.
    card.PaintBox->update();
    stage.frame.hide();
    stage.frame.show();
    (void)QTest::qWaitForWindowExposed(&stage.frame);
    QTest::qWait(10);
    QVERIFY(hasInk(card.glyphLayer()));
    QVERIFY(showsGlyph());

    // Reset and Clear invalidate: the next paint erases, also what was drawn meanwhile.
    card.invalidateCard();
    card.TextOut(200, 100, QStringLiteral("Y"));
    QTRY_VERIFY(!hasInk(card.glyphLayer()));

    // A new message repaints at once.
    card.TextOut(100, 100, QStringLiteral("X"));
    // repaintNow erases at once, so no retry is needed. A glyph struck afterwards then survives
    // the paints that follow.
    card.repaintNow();
    QVERIFY(!hasInk(card.glyphLayer()));
    card.TextOut(100, 100, QStringLiteral("X"));
    QTest::qWait(10);
    QVERIFY(hasInk(card.glyphLayer()));
}

void TestCardPanel::cellHeightFonts()
{
    Stage stage;
    CardPanel &card = *stage.card;
    for (int mm = 1; mm <= 99; ++mm) {
        // The millimetre value is turned into a pixel cell height for the card's ppi. Every height
        // from 1 mm to 99 mm is then checked.
        const int height = FontHeightPixels(mm, card.ppi(), 1.5);
        // Empties the layer, so inkBounds sees only this pass's glyphs.
        card.repaintNow();
        card.setTextFont(QStringLiteral("Courier New"), true, kGrey, height);
        // The font is sized so that its cell height equals the requested pixels, not by point
        // size.
        QCOMPARE(card.TextHeight(QStringLiteral("Hg")), height);
        // Ascenders and descenders stay inside the cell.
        card.TextOut(0, 0, QStringLiteral("Hg|"));
        const QRect ink = inkBounds(card.glyphLayer());
        QVERIFY2(ink.top() >= 0 && ink.bottom() < height,
                 qPrintable(QStringLiteral("%1 mm: ink %2..%3, cell %4")
                                .arg(mm)
                                .arg(ink.top())
                                .arg(ink.bottom())
                                .arg(height)));
    }
    // The font in use at the end is fixed pitch and bold, as asked for by the true passed to
    // setTextFont.
    const QFontInfo info(card.textFont().font);
    QVERIFY(info.fixedPitch());
    QVERIFY(info.bold());
}

void TestCardPanel::rotatedText_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<QRect>("area"); // where the turned cell lies, relative to (x, y)
    // "T" is about 17 pixels wide at 28 pixels high.
    QTest::newRow("180: the cell ends at (x, y)") << 180 << QRect(-20, -28, 20, 28);
    // At 90 the cell is 28 wide (the text height) and lies above (x, y), running upwards over the
    // about 20 pixels of the "T".
    QTest::newRow("90 counter-clockwise: the text runs upwards") << 90 << QRect(0, -20, 28, 20);
    QTest::newRow("0") << 0 << QRect(0, 0, 20, 28);
}

void TestCardPanel::rotatedText()
{
    QFETCH(int, angle);
    QFETCH(QRect, area);
    Stage stage;
    CardPanel &card = *stage.card;
    card.setTextFont(QStringLiteral("Courier New"), true, kGrey, 28);
    // The argument order is text, x, angle, y, so the "T" is placed at (200, 150), which is why
    // the area is moved by that.
    card.DrawRotatedText(QStringLiteral("T"), 200, angle, 150);
    const QRect ink = inkBounds(card.glyphLayer());
    const QRect allowed = area.translated(200, 150);
    QVERIFY2(allowed.contains(ink), qPrintable(QStringLiteral("ink %1,%2 %3x%4")
                                                   .arg(ink.x())
                                                   .arg(ink.y())
                                                   .arg(ink.width())
                                                   .arg(ink.height())));
    QCOMPARE(card.textColour(), kGrey);
    // After turned text, the colour and the 28 pixel height are back as they were set.
    QCOMPARE(card.TextHeight(QString()), 28); // the font is given back as it was
    if (angle == 180) {
        // Standing on its head: the bar of the T is its lowest part.
        const QImage &layer = card.glyphLayer();
        int widest = ink.top();
        int widestCount = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            int n = 0;
            for (int x = ink.left(); x <= ink.right(); ++x)
                n += qAlpha(layer.pixel(x, y)) > 128;
            if (n > widestCount) {
                widest = y;
                widestCount = n;
            }
        }
        QVERIFY(widest > ink.center().y());
    }
}

void TestCardPanel::noteInTheFrameworkFont()
{
    Stage stage;
    CardPanel &card = *stage.card;
    // Until a job sets a font, the card draws in its own widget font.
    QCOMPARE(card.textFont().font, card.font());
    card.TextOut(20, 20, QStringLiteral("Keine Formatdaten"));
    const QRect ink = inkBounds(card.glyphLayer());
    const QFontMetrics metrics(card.font());
    // The ink starts within 2 pixels of x and lies inside one line height below y, so y is the top
    // of the cell, not the baseline.
    QVERIFY(ink.left() >= 20 && ink.left() <= 22);
    QVERIFY(ink.top() >= 20 && ink.bottom() < 20 + metrics.height());
    // Ink wider than "Keine" shows that the text was drawn beyond its first word.
    QVERIFY(ink.width() > metrics.horizontalAdvance(QStringLiteral("Keine")));
    // In the framework's colour, black, until a job sets the glyph colour.
    QCOMPARE(card.textColour(), QColor(Qt::black));
}

void TestCardPanel::glyphsAreWhatDrawTextGives_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("angle");
    // The rows cover small, middle and large cells, a turned glyph, and several characters with a
    // space.
    QTest::newRow("letter") << "W" << 28 << 0;
    QTest::newRow("small digit") << "7" << 11 << 0;
    QTest::newRow("large sign") << "&" << 61 << 0;
    QTest::newRow("turned") << "R" << 28 << 180;
    QTest::newRow("several characters") << "Ag 1" << 20 << 0;
}

// Glyphs are shaped once per font and drawn from that again: every strike, the first and the
// later ones, in every font the card had, gives the pixels QPainter::drawText gives.
void TestCardPanel::glyphsAreWhatDrawTextGives()
{
    QFETCH(QString, text);
    QFETCH(int, height);
    QFETCH(int, angle);
    Stage stage;
    CardPanel &card = *stage.card;
    // The expected picture starts as a copy of the still empty layer. Each strike paints the same
    // text onto it with QPainter directly.
    QImage expected = card.glyphLayer();
    const auto strike = [&](int x, int y) {
        card.DrawRotatedText(text, x, angle, y);
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(card.textFont().font);
        painter.setPen(card.textColour());
        painter.translate(x, y);
        // rotate(-angle) turns counter-clockwise on screen, as DrawRotatedText does. The baseline
        // at the ascent puts (x, y) at the top of the cell.
        painter.rotate(-angle);
        painter.drawText(QPointF(0, card.textFont().ascent), text);
    };
    card.setTextFont(QStringLiteral("Courier New"), true, kGrey, height);
    strike(100, 100);
    strike(101, 101); // as a job strikes: the same glyph again, one pixel down and right
    // Changing the height and coming back to it, then switching to a non-bold white font, checks
    // that glyphs shaped for one font never show up in another.
    card.setTextHeight(height + 9);
    strike(200, 150);
    card.setTextHeight(height);
    strike(300, 200);
    card.setTextFont(QStringLiteral("Courier New"), false, Qt::white, height);
    strike(100, 250);
    // The whole layer must match pixel for pixel, not just near the glyphs.
    QCOMPARE(card.glyphLayer(), expected);
}

void TestCardPanel::strikesPaintedOneByOneShowWhatAFullPaintShows_data()
{
    QTest::addColumn<bool>("ownPicture");
    QTest::addColumn<QSize>("cardSize"); // 0.1 mm; empty: the design size
    QTest::newRow("built-in background") << false << QSize();
    QTest::newRow("built-in background, card size from a format") << false << QSize(856, 540);
    QTest::newRow("loaded picture with transparency") << true << QSize(700, 450);
}

// Each strike repaints only the area of its glyph, over the stretched background: what the
// window holds after many of them is what painting the card afresh gives.
void TestCardPanel::strikesPaintedOneByOneShowWhatAFullPaintShows()
{
    QFETCH(bool, ownPicture);
    QFETCH(QSize, cardSize);
    QTemporaryDir dir;
    Stage stage;
    CardPanel &card = *stage.card;
    if (ownPicture) {
        // Alpha is (x + y) * 4, from 0 up to (36 + 22) * 4 = 232, so the picture is partly
        // transparent in varying amounts. Red x * 7 and green y * 11 stay within 255.
        QImage picture(37, 23, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, (x + y) * 4));
        card.loadBackground(writePicture(dir, QStringLiteral("a.png"), picture));
    }
    if (!cardSize.isEmpty())
        card.SetCardSize(cardSize.width(), cardSize.height());
    // The wait lets the full erase from invalidateCard happen before the strikes, so it cannot
    // wipe them afterwards.
    card.invalidateCard();
    QTest::qWait(20);
    card.setTextFont(QStringLiteral("Courier New"), true, kGrey, 24);
    for (int i = 0; i < 30; ++i) {
        const QString glyph(QChar(u'A' + i % 26));
        // Positions wrap to stay inside the card. For example i = 20 on the 500 wide card gives 7
        // + 740 % 470 = 277.
        const int x = 7 + (i * 37) % (card.width() - 30);
        const int y = 5 + (i * 23) % (card.height() - 30);
        card.setTextColour(Qt::white);
        card.TextOut(x, y, glyph);
        card.setTextColour(kGrey);
        card.TextOut(x + 1, y + 1, glyph);
        // Each strike's small repaint is processed before the next strike, so the window is built
        // up area by area.
        QCoreApplication::processEvents();
    }
    QTest::qWait(20);
    // The picture built by partial paints is kept, then one full repaint must give exactly the
    // same pixels.
    const QImage shown = onScreen(card);
    card.PaintBox->repaint();
    compareImages(shown, onScreen(card));
}

void TestCardPanel::aCopyKeptByDrawnAreasStaysTheCard_data()
{
    QTest::addColumn<QPoint>("at"); // where the glyphs go; each is struck twice, as a job does
    QTest::addColumn<int>("angle");
    QTest::newRow("inside") << QPoint(200, 150) << 0;
    QTest::newRow("in the rounded corner") << QPoint(0, 0) << 0;
    // Outside the outline at the area's top: the drawn part is smaller than the area.
    QTest::newRow("cut by the rounded corner") << QPoint(-14, -18) << 0;
    QTest::newRow("across the right edge") << QPoint(490, 100) << 0;
    QTest::newRow("below the card") << QPoint(100, 400) << 0;
    QTest::newRow("turned") << QPoint(250, 200) << 90;
}

// A viewer that holds a copy of the card and is sent, after each strike, the picture of the area
// drawn on, has the card's own picture after each, corners and edges included.
void TestCardPanel::aCopyKeptByDrawnAreasStaysTheCard()
{
    QFETCH(QPoint, at);
    QFETCH(int, angle);
    Stage stage;
    CardPanel &card = *stage.card;
    card.setTextFont(QStringLiteral("Courier New"), true, kGrey, 40);
    // Taking the area first clears whatever setup drew, so the first area holds only this loop's
    // strikes.
    card.takeDrawnArea();
    QImage copy = card.cardPicture();
    for (int i = 0; i < 3; ++i) {
        const QPoint glyph = at + QPoint(9 * i, 4 * i);
        card.setTextColour(Qt::white);
        card.DrawRotatedText(QStringLiteral("W"), glyph.x(), angle, glyph.y());
        card.setTextColour(kGrey);
        card.DrawRotatedText(QStringLiteral("W"), glyph.x() + 1, angle, glyph.y() + 1);
        const QRect area = card.takeDrawnArea();
        // Taking the area resets it, so a second take right after is empty.
        QVERIFY(card.takeDrawnArea().isEmpty());
        QPainter painter(&copy);
        // Source mode replaces pixels, alpha included, instead of blending. Transparent corner
        // pixels in the area then overwrite the copy as they are on the card.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), card.cardRegion(area));
        painter.end();
        // The whole copy is compared after each step, so an area too small to cover a strike shows
        // up at once.
        compareImages(copy, card.cardPicture());
    }
}

QTEST_MAIN(TestCardPanel)
#include "tst_cardpanel.moc"
