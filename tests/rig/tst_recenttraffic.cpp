// What a stream's first event tells a page opened mid-session: each direction's last chunks in
// the monitor's notation, and the last status reply sent.

#include "recenttraffic.h"

#include <QJsonArray>
#include <QTest>

namespace
{
using Chunks = QList<QPair<Machine::Direction, QString>>;
constexpr auto kIn = Machine::Direction::Received;
constexpr auto kOut = Machine::Direction::Sent;

// Builds the strings from..to-1; numbered(5, limit + 5) gives the limit entries "5" up to limit+4,
// the ones left once the first 5 of limit+5 received chunks are dropped.
QJsonArray numbered(int from, int to)
{
    QJsonArray texts;
    for (int i = from; i < to; ++i)
        texts.append(QString::number(i));
    return texts;
}
} // namespace

class TestRecentTraffic : public QObject
{
    Q_OBJECT
private slots:
    void keepsEachDirectionsLastChunks_data();
    void keepsEachDirectionsLastChunks();
    void tellsTheLastReplySent();
};

void TestRecentTraffic::keepsEachDirectionsLastChunks_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QJsonArray>("received");
    QTest::addColumn<QJsonArray>("sent");
    const int limit = int(RecentTraffic::kChunksPerDirection);
    // limit+5 received chunks then one sent chunk: received keeps only its last limit, while "x"
    // survives because each direction is limited on its own.
    Chunks many;
    for (int i = 0; i < limit + 5; ++i)
        many.append({kIn, QString::number(i)});
    many.append({kOut, QStringLiteral("x")});

    QTest::newRow("nothing yet") << Chunks{} << QJsonArray{} << QJsonArray{};
    // A control byte is expected as '#' followed by its value, so \x04 31 \x05 reads #431#5;
    // received and sent keep their own order.
    QTest::newRow("each side in order, in the monitor's notation")
        << Chunks{{kIn, QStringLiteral("\x04"
                                       "31\x05")},
                  {kOut, QStringLiteral("\x06"
                                        "1")},
                  {kIn, QStringLiteral("\x04"
                                       "31\x05")}}
        << QJsonArray{"#431#5", "#431#5"} << QJsonArray{"#61"};
    // Empty text is not listed, in either direction.
    QTest::newRow("empty chunks left out")
        << Chunks{{kIn, QString()}, {kOut, QString()}, {kOut, QStringLiteral("a")}} << QJsonArray{}
        << QJsonArray{"a"};
    // A flood of polls does not push the replies out.
    QTest::newRow("only the last chunks of a side")
        << many << numbered(5, limit + 5) << QJsonArray{"x"};
}

void TestRecentTraffic::keepsEachDirectionsLastChunks()
{
    QFETCH(Chunks, chunks);
    QFETCH(QJsonArray, received);
    QFETCH(QJsonArray, sent);
    RecentTraffic recent;
    for (const auto &[direction, text] : chunks)
        recent.add(direction, text);
    const QJsonObject json = recent.toJson();
    QCOMPARE(json.value("received").toArray(), received);
    QCOMPARE(json.value("sent").toArray(), sent);
    // No replied() call was made, so toJson carries no "status" key at all.
    QVERIFY(!json.contains("status"));
}

void TestRecentTraffic::tellsTheLastReplySent()
{
    RecentTraffic recent;
    // Two replies are given; only the later one must appear in "status".
    recent.replied({QStringLiteral("\x06"
                                   "3\x02"
                                   "E82"),
                    QStringLiteral("FEEDER EMPTY")});
    recent.replied({QStringLiteral("\x06"
                                   "1"),
                    QStringLiteral("READY")});
    // reply_hex lists each byte as two hex digits separated by spaces, so \x06 '1' becomes "06
    // 31"; display is the reply's second part.
    QCOMPARE(recent.toJson().value("status").toObject(),
             QJsonObject({{"reply_hex", "06 31"}, {"display", "READY"}}));
}

QTEST_MAIN(TestRecentTraffic)
#include "tst_recenttraffic.moc"
