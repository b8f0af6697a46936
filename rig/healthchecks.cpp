/*
 * Builds the lists of checks that the liveness and readiness probes run, and folds a list into a
 * status code and a plain-text body. readiness reads the host port and serial link as they are at
 * the moment of the call; reply only formats what it is given.
 */
#include "healthchecks.h"

#include "seriallink.h"
#include "tcpserverlink.h"

std::vector<HealthChecks::Check> HealthChecks::liveness()
{
    return {{"event_loop", true, {}}};
}

std::vector<HealthChecks::Check> HealthChecks::readiness(const TcpServerLink &hostPort,
                                                         const SerialLink &serial)
{
    std::vector<Check> checks;
    if (hostPort.active()) {
        checks.push_back({"host_port", true, {}});
    } else {
        checks.push_back(
            {"host_port", false,
             hostPort.openError().isEmpty()
                 ? QStringLiteral("the host port %1 is not listening").arg(hostPort.port())
                 : QStringLiteral("the host port %1 could not be opened: %2")
                       .arg(hostPort.port())
                       .arg(hostPort.openError())});
    }
    const QString device = serial.deviceName();
    // A device named NONE, in any case, means no serial port was chosen, and then no serial check
    // is listed at all.
    if (device.compare(QLatin1String("NONE"), Qt::CaseInsensitive) != 0) {
        if (!serial.isOpen())
            checks.push_back({"serial_port", false,
                              QStringLiteral("the serial port %1 is not open").arg(device)});
        else if (serial.isLost())
            checks.push_back(
                {"serial_port", false, QStringLiteral("the serial port %1 is gone").arg(device)});
        else
            checks.push_back({"serial_port", true, {}});
    }
    return checks;
}

HealthChecks::Reply HealthChecks::reply(const char *probe, const std::vector<Check> &checks,
                                        bool verbose)
{
    Reply reply;
    QByteArray listed;
    for (const Check &check : checks) {
        const QByteArray line =
            check.passed ? "[+]" + check.name + " ok\n"
                         : "[-]" + check.name + " failed: " + check.problem.toUtf8() + '\n';
        // Only the first failure sets 503 and, when not verbose, becomes the whole text. With
        // host_port ok and serial_port gone, the body is that one "[-]serial_port failed: ..."
        // line.
        if (!check.passed && reply.status == 200) {
            reply.status = 503;
            if (!verbose)
                reply.text = line;
        }
        listed += line;
    }
    // An empty list passes and answers "ok\n".
    if (verbose)
        reply.text = listed + probe + (reply.status == 200 ? " check passed\n" : " check failed\n");
    else if (reply.status == 200)
        reply.text = "ok\n";
    return reply;
}
