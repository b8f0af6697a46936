/*
 * Passes each host chunk to a real machine over TCP or a raw serial device, and hands whatever
 * that machine sends back to Machine::relayReply. The constructor installs forward() as the
 * machine's forwarder and the destructor removes it. forward() notes the machine's current link
 * and chunk, then either writes the bytes or keeps them in m_waiting while the line is down. Read
 * and write failures go through lose(), which closes the line and drops the waiting bytes.
 */
#include "taplink.h"

#include "codepage.h"
#include "machine.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

TapLink::TapLink(Machine &machine, Kind kind, QString target, QObject *parent)
    : QObject(parent), m_machine(machine), m_diagnosis(machine), m_kind(kind),
      m_target(std::move(target))
{
    // The callback holds this, which is why the destructor clears the forwarder.
    m_machine.setForwarder([this](const QString &chunk) { forward(chunk); });
    if (m_kind == Kind::Tcp) {
        m_socket = new QTcpSocket(this);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            // A loopback connection to a port nobody listens on any more can meet itself (the
            // kernel picks the same port for its own end): that is no machine.
            if (m_socket->localPort() == m_socket->peerPort() &&
                m_socket->localAddress() == m_socket->peerAddress())
                return lose(QStringLiteral("nothing listens there"));
            // Bytes kept while connecting go out now; exchange empties m_waiting so none are sent
            // twice.
            write(std::exchange(m_waiting, {}));
        });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { relay(m_socket->readAll()); });
        connect(m_socket, &QTcpSocket::errorOccurred, this,
                [this] { lose(m_socket->errorString()); });
    }
}

TapLink::~TapLink()
{
    m_machine.setForwarder({});
    closeSerial();
}

bool TapLink::splitHostPort(const QString &target, QString *host, quint16 *port)
{
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // For "[::1]:10001" the last colon yields port 10001 and host "::1". A target with no colon,
    // or with an empty host, is refused.
    const uint number = target.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || number == 0 || number > 65535)
        return false;
    *host = target.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    *port = static_cast<quint16>(number);
    return true;
}

bool TapLink::connected() const
{
    return m_kind == Kind::Tcp ? m_socket->state() == QAbstractSocket::ConnectedState : m_fd >= 0;
}

bool TapLink::connectToMachine(QString *problem)
{
    if (m_kind == Kind::Tcp) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            QString host;
            quint16 port = 0;
            splitHostPort(m_target, &host, &port);
            m_socket->connectToHost(host, port);
        }
        // For TCP, success only means connecting has begun; a failure arrives later through
        // errorOccurred and lose().
        return true;
    }
    if (m_fd >= 0)
        return true;
    const int fd =
        ::open(QFile::encodeName(m_target).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios mode{};
    // tcgetattr fails on anything that is not a terminal device, so such a path is refused as
    // well.
    if (fd < 0 || tcgetattr(fd, &mode) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        if (problem)
            *problem = why;
        return false;
    }
    // The protocol's line: 9600 baud, 8 data bits, no parity, one stop bit, bytes as they are.
    cfmakeraw(&mode);
    cfsetispeed(&mode, B9600);
    cfsetospeed(&mode, B9600);
    mode.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &mode);
    m_fd = fd;
    m_serialReadable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_serialReadable.get(), &QSocketNotifier::activated, this, &TapLink::readSerial);
    write(std::exchange(m_waiting, {}));
    return true;
}

void TapLink::forward(const QString &chunk)
{
    // These are noted before writing, so the answer that relay() passes on is credited to this
    // chunk; the next forward() replaces them.
    m_lastLink = m_machine.currentLink();
    m_lastChunk = m_machine.currentChunk();
    const QByteArray bytes = CodePage::toBytes(chunk);
    if (!connected()) {
        m_waiting += bytes;
        connectToMachine();
    } else {
        write(bytes);
    }
    // After the bytes are on their way: the diagnosis adds no delay.
    m_diagnosis.take(chunk);
}

void TapLink::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_kind == Kind::Tcp) {
        m_socket->write(bytes);
        return;
    }
    // Partial writes continue from where they stopped: of 10 bytes, a write of 4 leaves 6 to send
    // from offset 4.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(m_fd, bytes.constData() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // The device's queue is full: wait for it as a blocking write would.
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(m_fd, &writable);
            timeval limit{1, 0};
            // If a second passes without room, or select fails, written is still negative and the
            // line is lost.
            if (::select(m_fd + 1, nullptr, &writable, nullptr, &limit) > 0)
                continue;
        }
        if (written <= 0)
            return lose(QString::fromLocal8Bit(std::strerror(errno)));
        done += written;
    }
}

void TapLink::relay(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // A machine that answers is back: its next loss is news again.
    m_lossAnnounced = false;
    m_machine.relayReply(CodePage::toText(bytes), m_lastLink, m_lastChunk);
}

void TapLink::readSerial()
{
    char buffer[4096];
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got > 0)
        return relay(QByteArray(buffer, got));
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    lose(got == 0 ? QStringLiteral("the device closed")
                  : QString::fromLocal8Bit(std::strerror(errno)));
}

void TapLink::lose(const QString &why)
{
    closeSerial();
    if (m_kind == Kind::Tcp)
        m_socket->abort();
    m_waiting.clear();
    // report is true only when no loss has been announced since relay() last saw bytes.
    const bool report = !std::exchange(m_lossAnnounced, true);
    emit machineLost(QStringLiteral("tap: the machine at %1 is lost: %2").arg(m_target, why),
                     report);
}

void TapLink::closeSerial()
{
    m_serialReadable.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    // With m_fd at -1, connected() is false for a serial line, and a second closeSerial() does
    // nothing.
    m_fd = -1;
}
