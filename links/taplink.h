#pragma once

#include "diagnostic.h"
#include "tapdiagnosis.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class Machine;
class QSocketNotifier;
class QTcpSocket;

// Tap mode: a real machine answers in the simulator's place. Every chunk the host links hand
// the machine is written to the real machine unchanged, and every piece the real machine sends
// goes back at once through the machine's reply path as the answer to the last chunk written,
// so the monitor, the journal and the live page see the traffic as the simulator's own. The
// simulated machine itself stands aside (its forwarder is this link).
//
// The real machine is reached over TCP ("HOST:PORT") or a serial device (raw, 9600 8N1). When
// its line is lost, machineLost() is announced once; connectToMachine() tries again (when a
// host connects anew). Chunks that come while the line is not up are kept for it.
class TapLink : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Tcp, Serial };

    TapLink(Machine &machine, Kind kind, QString target, QObject *parent = nullptr);
    ~TapLink() override;

    // "HOST:PORT" split; false when `target` is not of that form.
    static bool splitHostPort(const QString &target, QString *host, quint16 *port);

    // What the status bar and the title show: "Tap 10.0.0.5:10001".
    QString description() const { return QStringLiteral("Tap ") + m_target; }
    bool connected() const;
    // Opens the line unless it is open or opening; false with the reason for a serial device
    // that cannot be opened (TCP reports through machineLost()).
    bool connectToMachine(QString *problem = nullptr);

signals:
    // Every time the line goes down or cannot be brought up; `report` only the first time after
    // it was last up, so that a machine that stays away is reported once.
    void machineLost(const QString &message, bool report);

private:
    void forward(const QString &chunk);
    void write(const QByteArray &bytes);
    void relay(const QByteArray &bytes);
    void readSerial();
    void lose(const QString &why);
    void closeSerial();

    Machine &m_machine;
    TapDiagnosis m_diagnosis;
    Kind m_kind;
    QString m_target;
    QTcpSocket *m_socket = nullptr;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_serialReadable;
    QByteArray m_waiting; // host bytes for a line that is not up yet
    bool m_lossAnnounced = false;
    // The chunk the machine's next bytes answer.
    HostLinkId m_lastLink;
    quint64 m_lastChunk = 0;
};
