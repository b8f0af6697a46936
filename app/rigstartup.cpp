/*
 * Builds the test rig's optional parts from StartOptions in stages that main calls in order.
 * makeSerialLine runs before the window is made, openRecorders and openTap before it is shown, and
 * openFronts after show. Each stage prints "vorlak: ..." on stderr and returns false on failure,
 * and main then ends with 2. The parts live in unique_ptrs; closeAll releases them before the
 * window goes. The scenario and the HTTP front share one command table: the control port's table,
 * or one made on first need.
 */
#include "rigstartup.h"

#include "controlserver.h"
#include "diagnosticslog.h"
#include "httpfront.h"
#include "jobarchive.h"
#include "rigsurface.h"
#include "scenariofile.h"
#include "stderrlines.h"
#include "taplink.h"
#include "tcpserverlink.h"
#include "trafficjournal.h"
#include "virtualserialline.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace
{

// Always returns false, so callers can end with "return fail(...)".
bool fail(const QString &message)
{
    std::fprintf(stderr, "vorlak: %s\n", qPrintable(message));
    return false;
}

QString shownAddress(const QHostAddress &address)
{
    // IPv6 addresses get brackets so an appended ":port" stays readable, e.g. "::1" is shown as
    // "[::1]".
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
               : address.toString();
}

} // namespace

RigStartup::RigStartup(const StartOptions &options) : m_options(options) {}

RigStartup::~RigStartup() = default;

void RigStartup::closeAll()
{
    // The HTTP front goes first because it was built on commandTable(), which m_ownCommands or
    // m_control owns.
    m_http.reset();
    m_ownCommands.reset();
    m_control.reset();
    m_jobArchive.reset();
    m_journal.reset();
    m_tap.reset();
}

bool RigStartup::makeSerialLine(AppOptions &program)
{
    // Without --serial-pty there is nothing to make, and that counts as success.
    if (m_options.serialPty.isEmpty())
        return true;
    QString problem;
    m_serialLine = VirtualSerialLine::create(m_options.serialPty, &problem);
    if (!m_serialLine)
        return fail(QStringLiteral("--serial-pty: ") + problem);
    // The simulator's end joins program.extraSerialPorts before main builds the window from those
    // options.
    program.extraSerialPorts.append(m_serialLine->simulatorEnd());
    return true;
}

bool RigStartup::openRecorders(RigSurface &surface)
{
    if (!m_options.journal.isEmpty()) {
        // The journal is made before the folder check, so a failure below leaves it set.
        m_journal = std::make_unique<TrafficJournal>(surface.machine());
        QString problem;
        // Like --job-dir, the journal's folder is made when it is missing.
        const QString folder = QFileInfo(m_options.journal).absolutePath();
        // mkpath also succeeds when the folder already exists. A failure here skips the open, and
        // both cases share one message.
        if (!QDir().mkpath(folder))
            problem = QStringLiteral("cannot create the folder ") + folder;
        if (!problem.isEmpty() ||
            !m_journal->open(m_options.journal, m_options.journalMaxBytes, &problem))
            return fail(
                QStringLiteral("cannot open the journal %1: %2").arg(m_options.journal, problem));
    }
    if (!m_options.jobFolder.isEmpty()) {
        if (!QDir().mkpath(m_options.jobFolder))
            return fail(QStringLiteral("cannot create the job folder ") + m_options.jobFolder);
        m_jobArchive = std::make_unique<JobArchive>(surface, m_options.jobFolder);
    }
    return true;
}

bool RigStartup::openTap(RigSurface &surface)
{
    // Neither tap option means no tap and success; both at once is an error.
    if (m_options.tapAddress.isEmpty() && m_options.tapSerial.isEmpty())
        return true;
    if (!m_options.tapAddress.isEmpty() && !m_options.tapSerial.isEmpty())
        return fail(QStringLiteral("--tap and --tap-serial exclude each other"));
    const bool tcp = !m_options.tapAddress.isEmpty();
    m_tap = std::make_unique<TapLink>(surface.machine(),
                                      tcp ? TapLink::Kind::Tcp : TapLink::Kind::Serial,
                                      tcp ? m_options.tapAddress : m_options.tapSerial);
    QString problem;
    if (!m_tap->connectToMachine(&problem))
        return fail(
            QStringLiteral("--tap-serial: cannot open %1: %2").arg(m_options.tapSerial, problem));
    TcpServerLink &hosts = surface.hostPort();
    // The lambda's copies share one StderrLines. The report flag only chooses whether the message
    // is printed; the host connections are dropped every time.
    QObject::connect(
        m_tap.get(), &TapLink::machineLost, &hosts,
        [&hosts, lines = std::make_shared<StderrLines>()](const QString &message, bool report) {
            if (report)
                lines->write("vorlak: " + message.toUtf8());
            // The host sees what it would see of a machine that went away.
            hosts.dropConnections();
        });
    // Each new host connection makes the tap connect to the machine again, and the result of that
    // attempt is not checked.
    QObject::connect(&hosts, &TcpServerLink::clientConnected, m_tap.get(),
                     [tap = m_tap.get()] { tap->connectToMachine(); });
    return true;
}

QString RigStartup::tapDescription() const
{
    // Empty without a tap, and main then skips showTap.
    return m_tap ? m_tap->description() : QString();
}

bool RigStartup::openFronts(RigSurface &surface, std::function<void()> close)
{
    // Kept for the quitRequested handlers of both the control port and the own command table.
    m_close = std::move(close);
    // A rig that asked for a free machine port learns it here (an open failure is reported as
    // an error).
    if (surface.hostPort().active())
        std::fprintf(stderr, "vorlak: host port listening on 0.0.0.0:%u\n",
                     surface.hostPort().listeningPort());
    if (m_serialLine) {
        // chooseSerialPort reports an open failure by throwing, and that becomes an ordinary start
        // failure here.
        try {
            surface.chooseSerialPort(m_serialLine->simulatorEnd());
        } catch (const std::exception &e) {
            return fail(QStringLiteral("--serial-pty: cannot open %1: %2")
                            .arg(m_serialLine->simulatorEnd(), QString::fromUtf8(e.what())));
        }
        std::fprintf(stderr, "vorlak: serial line: the host's end is %s (%s)\n",
                     qPrintable(m_serialLine->linkPath()), qPrintable(m_serialLine->hostEnd()));
    }
    // Host-data diagnosis on stderr: never waited for, as the error lines.
    if (m_options.diagnostics) {
        // The log itself is the context object, so the connection ends when the log does.
        QObject::connect(&surface.diagnostics(), &DiagnosticsLog::added, &surface.diagnostics(),
                         [lines = std::make_shared<StderrLines>()](const Diagnostic &diagnostic) {
                             lines->write("vorlak: " + DiagnosticsLog::line(diagnostic).toUtf8());
                         });
    }
    // The control port opens before the scenario is armed, so commandTable finds m_control and the
    // scenario's triggers run in its table.
    if (m_options.controlPort && !openControlPort(surface))
        return false;
    if (!m_options.scenario.isEmpty()) {
        QString problem;
        if (!ScenarioFile::arm(m_options.scenario, commandTable(surface), &problem))
            return fail(QStringLiteral("--scenario: ") + problem);
    }
    // With no --http-port the start succeeds without an HTTP front.
    return !m_options.httpPort || openHttpFront(surface);
}

// The scenario's triggers and the HTTP front run in the control port's table, or in one of
// their own when there is no control port: one table for every front.
ControlCommands &RigStartup::commandTable(RigSurface &surface)
{
    // A control port's table always takes precedence over an own one.
    if (m_control)
        return m_control->commands();
    if (!m_ownCommands) {
        m_ownCommands = std::make_unique<ControlCommands>(surface);
        // The HTTP front's commands want the control token as the control port's do.
        m_ownCommands->setToken(m_options.controlToken);
        if (!m_options.exportFolder.isEmpty())
            m_ownCommands->setExportFolder(m_options.exportFolder);
        // Passes null when no --job-dir made an archive.
        m_ownCommands->setJobArchive(m_jobArchive.get());
        QObject::connect(m_ownCommands.get(), &ControlCommands::quitRequested, m_ownCommands.get(),
                         [this] { m_close(); });
    }
    return *m_ownCommands;
}

bool RigStartup::openControlPort(RigSurface &surface)
{
    m_control = std::make_unique<ControlServer>(surface);
    if (!m_options.exportFolder.isEmpty())
        m_control->setExportFolder(m_options.exportFolder);
    m_control->setToken(m_options.controlToken);
    // On failure, m_control stays set with its error text, and the start ends.
    if (!m_control->listen(*m_options.controlPort))
        return fail(QStringLiteral("cannot open the control port %1: %2")
                        .arg(*m_options.controlPort)
                        .arg(m_control->errorString()));
    // The job archive is handed over only once listening has succeeded.
    m_control->commands().setJobArchive(m_jobArchive.get());
    std::fprintf(stderr, "vorlak: control port listening on 127.0.0.1:%u\n", m_control->port());
    QObject::connect(m_control.get(), &ControlServer::quitRequested, m_control.get(),
                     [this] { m_close(); });
    return true;
}

bool RigStartup::openHttpFront(RigSurface &surface)
{
    const QHostAddress &address = m_options.httpBind;
    // A non-loopback bind without a token is refused before anything is created.
    if (!address.isLoopback() && m_options.httpToken.isEmpty())
        return fail(QStringLiteral("--http-bind %1 is reachable from other machines: it needs "
                                   "--http-token TOKEN (or VORLAK_HTTP_TOKEN)")
                        .arg(address.toString()));
    // Without a control port, this call is where the own command table is first made.
    m_http = std::make_unique<HttpFront>(surface, commandTable(surface));
    m_http->setToken(m_options.httpToken);
    for (const QString &name : m_options.httpAllowedHosts)
        m_http->addAllowedHost(name);
    if (!m_http->listen(address, *m_options.httpPort))
        return fail(QStringLiteral("cannot open the HTTP port %1:%2: %3")
                        .arg(address.toString())
                        .arg(*m_options.httpPort)
                        .arg(m_http->errorString()));
    // The port printed is the one actually bound, which matters when a free port was asked for.
    std::fprintf(stderr, "vorlak: HTTP listening on %s:%u\n", qPrintable(shownAddress(address)),
                 m_http->port());
    return true;
}
