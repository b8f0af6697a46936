// Asserting the card: its glyphs read back as lines of text, and its picture compared with a
// golden one within a tolerance, with a diff picture of what differs.

#include "cardcomparison.h"
#include "cardtext.h"
#include "cardunits.h"
#include "controlcommands.h"
#include "emulationrig.h"
#include "hostmessages.h"
#include "simulatorharness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace HostMessages;

namespace
{

// Together with kScale, this fixes the card's pixel size and the geometry's scale: kPpi * kScale /
// 254.0 is 144 / 254, about 0.567.
constexpr int kPpi = 96;       // the recording surface's
constexpr double kScale = 1.5; // the machine's screen scale

// Ink filling a cell half as wide as high: a pitch of 14 (14.4 px) just clears a 28 px font 0
// glyph.
QRect inkOfHalfWidth(QChar, int cellHeight)
{
    // The character is ignored, so every glyph gets the same ink: a cell height of 28 gives a 14
    // by 28 rectangle.
    return QRect(0, 0, cellHeight / 2, cellHeight);
}

// "field:text", with what is wrong with the line after it.
QString summary(const CardLine &line)
{
    // Problem counts of zero are left out, giving for example "1:ABCD" or "1:ABCD overlaps 3".
    QString out = QStringLiteral("%1:%2").arg(line.field).arg(line.text);
    if (line.overlaps)
        out += QStringLiteral(" overlaps %1").arg(line.overlaps);
    if (line.outside)
        out += QStringLiteral(" outside %1").arg(line.outside);
    if (line.rotated)
        out += QStringLiteral(" rotated");
    return out;
}

// A format, then a job on it: one message per chunk, as a host sends them.
void emboss(Machine &machine, const QList<QByteArray> &records, const QByteArray &fieldText)
{
    // The messages are built as bytes and passed on as Latin-1 text, because receive takes a
    // QString.
    machine.receive(QString::fromLatin1(formatDefinition(records)));
    machine.receive(QString::fromLatin1(embossData(fieldText)));
}

// Only pixels exactly equal to kDifferent count; compare_card checks this total against the
// reply's differing_pixels.
int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == CardComparison::kDifferent ? 1 : 0;
    return count;
}

// The golden picture a compare_card case starts from.
enum class Golden { ThisCard, MovedGlyphs, OtherSize, None, OutsideFolder, LinkToOutside, Fifo };

} // namespace

// Needed so that Golden can be a QTest data column.
Q_DECLARE_METATYPE(Golden)

class TestCardAssertions : public QObject
{
    Q_OBJECT
private slots:
    void linesAsAPersonReadsThem_data();
    void linesAsAPersonReadsThem();
    void comparisonCountsWhatDiffersAndPaintsItRed_data();
    void comparisonCountsWhatDiffersAndPaintsItRed();
    void transparentPixelsOfOtherColoursAreEqual();
    void cardTextIsTheCardsAndGoesWithIt();
    void compareCard_data();
    void compareCard();
};

// Each row gives format records, field text with CRLF between the fields' texts, whether fields
// are turned, and the expected summaries in reading order.
void TestCardAssertions::linesAsAPersonReadsThem_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<QByteArray>("fieldText");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("two fonts and pitches, inner blanks kept")
        << QList<QByteArray>{record("100", "050", '0', "14"), record("250", "050", '1', "25")}
        << QByteArray("4000 1234\r\nVALID  12/29") << false
        << QStringList{"1:4000 1234", "2:VALID  12/29"};
    QTest::newRow("leading and trailing blanks left out")
        << QList<QByteArray>{record("100", "050", '0', "14")} << QByteArray("  AB   C  ") << false
        << QStringList{"1:AB   C"};
    // By the rows' names, the record's first argument places a field vertically, so field 2 (at
    // 100) reads before field 1 (at 300).
    QTest::newRow("top to bottom, whatever the order of the data")
        << QList<QByteArray>{record("300", "050", '0', "14"), record("100", "050", '0', "14")}
        << QByteArray("LOW\r\nHIGH") << false << QStringList{"2:HIGH", "1:LOW"};
    QTest::newRow("two fields on one y, left first")
        << QList<QByteArray>{record("200", "400", '0', "14"), record("200", "050", '0', "14")}
        << QByteArray("RIGHT\r\nLEFT") << false << QStringList{"2:LEFT", "1:RIGHT"};
    // The blank middle field strikes nothing and gives no line, but the remaining lines keep their
    // field numbers 1 and 3.
    QTest::newRow("empty and blank lines strike nothing")
        << QList<QByteArray>{record("100", "050", '0', "14"), record("200", "050", '0', "14"),
                             record("300", "050", '0', "14")}
        << QByteArray("A\r\n   \r\nC") << false << QStringList{"1:A", "3:C"};
    QTest::newRow("pitch narrower than the font")
        << QList<QByteArray>{record("100", "050", '0', "05")} << QByteArray("ABCD") << false
        << QStringList{"1:ABCD overlaps 3"};
    // Pitches 13 and 12 pin the line between neighbouring glyphs that merely touch and glyphs that
    // overlap.
    QTest::newRow("neighbours sharing one pixel column only touch")
        << QList<QByteArray>{record("100", "050", '0', "13")} << QByteArray("ABCD") << false
        << QStringList{"1:ABCD"};
    QTest::newRow("neighbours sharing two pixel columns overlap")
        << QList<QByteArray>{record("100", "050", '0', "12")} << QByteArray("ABCD") << false
        << QStringList{"1:ABCD overlaps 2"};
    // Five glyphs starting far right: the summary reports 3 of them outside the card.
    QTest::newRow("beyond the right edge")
        << QList<QByteArray>{record("100", "800", '0', "14")} << QByteArray("ABCDE") << false
        << QStringList{"1:ABCDE outside 3"};
    QTest::newRow("above the top edge")
        << QList<QByteArray>{record("010", "050", '0', "14")} << QByteArray("AB") << false
        << QStringList{"1:AB outside 2"};
    QTest::newRow("a turned field reads as sent")
        << QList<QByteArray>{record("200", "050", '0', "14")} << QByteArray("AB C") << true
        << QStringList{"1:AB C rotated"};
    // A turned field at the left edge has glyphs reaching past it, so 1 glyph is outside.
    QTest::newRow("a turned glyph ending at the left edge is beyond it")
        << QList<QByteArray>{record("200", "000", '0', "14")} << QByteArray("AB") << true
        << QStringList{"1:AB outside 1 rotated"};
}

void TestCardAssertions::linesAsAPersonReadsThem()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(QByteArray, fieldText);
    QFETCH(bool, reverse);
    QFETCH(QStringList, lines);

    EmulationRig rig(fixedSetup(5, 8, reverse));
    emboss(rig.machine, records, fieldText);
    const CardGeometry card{{CardPixels(856, kPpi, kScale), CardPixels(540, kPpi, kScale)},
                            kPpi * kScale / 254.0};
    // The ink function stands in for font metrics, so overlaps and edges follow only from pitch
    // and cell height.
    const CardText text(rig.decoder.FormatTable(), card, inkOfHalfWidth);
    QStringList got;
    for (const CardLine &line : text.lines(rig.decoder.lastJobStrikes()))
        got.append(summary(line));
    QCOMPARE(got, lines);
}

void TestCardAssertions::comparisonCountsWhatDiffersAndPaintsItRed_data()
{
    QTest::addColumn<QList<QPoint>>("changed"); // pixels whose red channel moves by `delta`
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<bool>("differs"); // the changed pixels count as differing
    QTest::addColumn<bool>("equal");

    const QList<QPoint> one{{1, 2}};
    const QList<QPoint> two{{0, 0}, {3, 1}}; // 2 of 16 pixels: 0.125
    QTest::newRow("identical") << QList<QPoint>{} << 0 << 0 << 0.0 << false << true;
    QTest::newRow("one step in one channel") << one << 1 << 0 << 0.0 << true << false;
    QTest::newRow("at the threshold") << one << 5 << 5 << 0.0 << false << true;
    QTest::newRow("above the threshold") << one << 6 << 5 << 0.0 << true << false;
    QTest::newRow("within the tolerance") << two << 90 << 0 << 0.125 << true << true;
    QTest::newRow("beyond the tolerance") << two << 90 << 0 << 0.1 << true << false;
}

void TestCardAssertions::comparisonCountsWhatDiffersAndPaintsItRed()
{
    QFETCH(QList<QPoint>, changed);
    QFETCH(int, delta);
    QFETCH(int, threshold);
    QFETCH(double, tolerance);
    QFETCH(bool, differs);
    QFETCH(bool, equal);

    // A uniform grey 4 by 4 image; each changed pixel only raises its red channel by delta, so the
    // maximum channel delta is exactly delta, and 0 for the identical row.
    QImage expected(4, 4, QImage::Format_ARGB32);
    expected.fill(qRgb(0x80, 0x80, 0x80));
    QImage actual = expected;
    QRect box;
    for (const QPoint &p : changed) {
        actual.setPixel(p, qRgb(0x80 + delta, 0x80, 0x80));
        box |= QRect(p, QSize(1, 1));
    }

    // The arguments are actual, expected, tolerance and threshold; a pixel differs only when its
    // delta exceeds the threshold, as the rows at 5 and 6 show.
    const CardComparison comparison(actual, expected, tolerance, threshold);
    QCOMPARE(comparison.equal(), equal);
    QCOMPARE(comparison.maxChannelDelta(), delta);
    QCOMPARE(comparison.differingPixels(), qint64(differs ? changed.size() : 0));
    // The box is the union of the changed 1 by 1 rectangles: pixels (0,0) and (3,1) give QRect(0,
    // 0, 4, 2).
    QCOMPARE(comparison.differenceBox(), differs ? box : QRect());
    const QImage diff = comparison.diffPicture();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(diff.pixel(x, y) == CardComparison::kDifferent,
                     differs && changed.contains(QPoint(x, y)));
}

void TestCardAssertions::transparentPixelsOfOtherColoursAreEqual()
{
    // Outside the card's rounded outline the picture is transparent, whatever colour it keeps.
    QImage a(2, 1, QImage::Format_ARGB32);
    QImage b(2, 1, QImage::Format_ARGB32);
    a.fill(qRgba(0, 0, 0, 0));
    b.fill(qRgba(255, 255, 255, 0));
    // Both fully transparent pixels compare equal despite their colours; this one has alpha 1
    // against 0 and is the single differing pixel.
    b.setPixel(1, 0, qRgba(0, 0, 0, 1));
    const CardComparison comparison(a, b);
    QCOMPARE(comparison.differingPixels(), qint64(1));
    QCOMPARE(comparison.differenceBox(), QRect(1, 0, 1, 1));
}

void TestCardAssertions::cardTextIsTheCardsAndGoesWithIt()
{
    Simulator sim(1000);
    sim.start();
    ControlCommands commands(*sim.window, nullptr);
    const auto text = [&] {
        // The dereference expects card_text to reply at once rather than later.
        return commands.run({{"cmd", "card_text"}}, nullptr, {})->value("text").toString();
    };
    const QList<QByteArray> format{record("100", "050", '0', "14"),
                                   record("200", "050", '1', "25")};
    sim.clearToReady(); // a machine just powered on ignores Reset

    emboss(sim.machine(), format, "4000 1234\r\nVALID  12/29");
    QCOMPARE(text(), QStringLiteral("4000 1234\nVALID  12/29"));
    // Reset clears the text; new data on the kept format shows it again, while a new format
    // definition clears it.
    sim.window->clickButton(TfrmVorlak::OperatorButton::Reset);
    QCOMPARE(text(), QString());

    sim.machine().receive(QString::fromLatin1(embossData("AGAIN")));
    QCOMPARE(text(), QStringLiteral("AGAIN"));
    sim.machine().receive(QString::fromLatin1(formatDefinition(format)));
    QCOMPARE(text(), QString());
}

void TestCardAssertions::compareCard_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<Golden>("golden");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<QString>("error"); // a part of the error text; empty: "ok" is true
    QTest::addColumn<bool>("equal");

    QTest::newRow("the same card")
        << "golden/card.png" << Golden::ThisCard << 0.0 << QString() << true;
    QTest::newRow("glyphs moved") << "golden/card.png" << Golden::MovedGlyphs << 0.0 << QString()
                                  << false;
    QTest::newRow("glyphs moved, within the tolerance")
        << "golden/card.png" << Golden::MovedGlyphs << 0.5 << QString() << true;
    QTest::newRow("another size") << "golden/card.png" << Golden::OtherSize << 0.0
                                  << "golden/card.png is 20 x 10 px" << false;
    QTest::newRow("a missing file")
        << "golden/none.png" << Golden::None << 0.0 << "golden/none.png: No such file" << false;
    QTest::newRow("outside the export folder")
        << "../outside.png" << Golden::OutsideFolder << 0.0 << "outside the export folder" << false;
    QTest::newRow("a FIFO") << "golden/card.png" << Golden::Fifo << 0.0 << "not a regular file"
                            << false;
    QTest::newRow("a link to outside the export folder")
        << "golden/link.png" << Golden::LinkToOutside << 0.0 << "outside the export folder"
        << false;
}

void TestCardAssertions::compareCard()
{
    QFETCH(QString, expected);
    QFETCH(Golden, golden);
    QFETCH(double, tolerance);
    QFETCH(QString, error);
    QFETCH(bool, equal);

    // The export folder sits inside the temporary root, so "../outside.png" and the link both
    // point to a real file outside it.
    QTemporaryDir root;
    const QString folder = root.filePath("export");
    QVERIFY(QDir().mkpath(folder + "/golden"));
    Simulator sim(1000);
    sim.start();
    ControlCommands commands(*sim.window, nullptr);
    commands.setExportFolder(folder);
    const auto run = [&](const QJsonObject &request) {
        return commands.run(request, nullptr, {}).value_or(QJsonObject{});
    };
    const auto embossAt = [&](const QByteArray &x) {
        emboss(sim.machine(), {record("100", x, '0', "14")}, "4000 1234");
    };

    embossAt("050");
    switch (golden) {
    case Golden::ThisCard:
    case Golden::MovedGlyphs:
        // The golden file is taken from the current card; MovedGlyphs then embosses at x "060", so
        // the glyphs differ from it.
        QCOMPARE(run({{"cmd", "save_card"}, {"path", "golden/card.png"}}).value("ok"), true);
        if (golden == Golden::MovedGlyphs)
            embossAt("060");
        break;
    case Golden::OtherSize:
        // An uninitialised 20 by 10 image: only its size, different from the card's, matters for
        // the error.
        QImage(20, 10, QImage::Format_ARGB32).save(folder + "/golden/card.png");
        break;
    case Golden::OutsideFolder:
    case Golden::LinkToOutside:
        // Both cases use the file outside; they differ only in the path they pass, either directly
        // or through the link inside the folder.
        sim.window->cardPicture().save(root.filePath("outside.png"));
        QVERIFY(QFile::link(root.filePath("outside.png"), folder + "/golden/link.png"));
        break;
    case Golden::Fifo:
        // Nobody writes it: opening it must not hold the program.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/golden/card.png").constData(), 0600), 0);
        break;
    case Golden::None:
        break;
    }

    const QJsonObject reply =
        run({{"cmd", "compare_card"}, {"expected", expected}, {"tolerance", tolerance}});
    // For the rows that expect no error the empty string is always contained, so only "ok" decides
    // those rows.
    QVERIFY2(reply.value("error").toString().contains(error),
             qPrintable(reply.value("error").toString()));
    QCOMPARE(reply.value("ok").toBool(), error.isEmpty());
    if (!error.isEmpty())
        return;
    QCOMPARE(reply.value("equal").toBool(), equal);
    const int differing = reply.value("differing_pixels").toInt();
    // Only moved glyphs differ; with a tolerance of 0.5 they still count as equal while
    // differing_pixels stays above 0.
    QCOMPARE(differing > 0, golden == Golden::MovedGlyphs);
    if (differing == 0) {
        // With nothing differing, no diff picture is written and "diff" is null.
        QVERIFY(reply.value("diff").isNull());
        QVERIFY(!QFile::exists(folder + "/golden/card.diff.png"));
        return;
    }
    // The diff is written beside the golden file with a .diff.png suffix, under the folder's
    // canonical path.
    QCOMPARE(reply.value("diff").toString(),
             QDir(folder).canonicalPath() + "/golden/card.diff.png");
    const QImage diff(reply.value("diff").toString());
    // The diff covers the whole card, and its red pixels are exactly the differing ones.
    QCOMPARE(diff.size(), sim.window->cardPicture().size());
    QCOMPARE(redPixels(diff), differing);
}

VORLAK_TEST_MAIN(TestCardAssertions)
#include "tst_cardassertions.moc"
