// Tap mode's line to the real machine: the host's bytes reach it unchanged and only through it,
// its bytes come back as the reply to the chunk forwarded last, and a lost line is announced
// once and brought up again when asked.

#include "codepage.h"
#include "emulationrig.h"
#include "taplink.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace
{
// The real machine: one connection at a time, whatever it received kept.
struct StandInMachine {
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QByteArray received;

    StandInMachine()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer,
                             [this] { received += peer->readAll(); });
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }
};
} // namespace

class TestTapLink : public QObject
{
    Q_OBJECT
private slots:
    void bytesPassUnchangedBothWays();
    void aLostMachineIsAnnouncedOnceAndBroughtUpAgain();
};

void TestTapLink::bytesPassUnchangedBothWays()
{
    StandInMachine real;
    QVERIFY(real.server.listen(QHostAddress::LocalHost));
    EmulationRig rig;
    TapLink tap(rig.machine, TapLink::Kind::Tcp, real.address());
    QVERIFY(tap.connectToMachine());
    QTRY_VERIFY(real.peer != nullptr);
    QList<std::pair<quint64, QString>> sent; // (chunk answered, link) per logged reply
    connect(&rig.machine, &Machine::traffic, this, [&](Machine::Direction direction) {
        if (direction == Machine::Direction::Sent)
            sent.append({rig.machine.currentChunk(), rig.machine.currentLink().toString()});
    });

    // Every byte value, the poll among them: the simulated machine answers none of it.
    QByteArray everyByte("\x04"
                         "31\x05");
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    rig.machine.receive(CodePage::toText(everyByte), HostLinkId::tcp(4));
    QTRY_COMPARE(real.received, everyByte);
    QVERIFY(rig.link.replies.isEmpty());

    const QByteArray answer("\x06"
                            "3\x02"
                            "E82        FEEDER EMPTY\x03\x85\xff");
    real.peer->write(answer);
    QTRY_COMPARE(CodePage::toBytes(rig.link.replies.join(QString())), answer);
    QCOMPARE(sent.first(), (std::pair<quint64, QString>{1, "tcp:4"}));
}

void TestTapLink::aLostMachineIsAnnouncedOnceAndBroughtUpAgain()
{
    StandInMachine real;
    QVERIFY(real.server.listen(QHostAddress::LocalHost));
    const quint16 port = real.server.serverPort();
    EmulationRig rig;
    TapLink tap(rig.machine, TapLink::Kind::Tcp, real.address());
    QSignalSpy lost(&tap, &TapLink::machineLost);
    QVERIFY(tap.connectToMachine());
    QTRY_VERIFY(real.peer != nullptr);

    real.server.close();
    real.peer->close();
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(lost.at(0).at(1).toBool());
    tap.connectToMachine(); // refused: the machine stays away, which is not said again
    QTRY_COMPARE(lost.size(), 2);
    QVERIFY(!lost.at(1).at(1).toBool());

    // Back at its address: a chunk that comes meanwhile brings the line up and gets through.
    QVERIFY(real.server.listen(QHostAddress::LocalHost, port));
    real.received.clear();
    rig.machine.receive(QStringLiteral("\x04"
                                       "31\x05"));
    QTRY_COMPARE(real.received, QByteArray("\x04"
                                           "31\x05"));
    QVERIFY(tap.connected());
}

QTEST_MAIN(TestTapLink)
#include "tst_taplink.moc"
