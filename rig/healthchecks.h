#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class SerialLink;
class TcpServerLink;

// The probes a supervisor asks (Kubernetes' /livez and /readyz): each check passes or names
// why not, and the probe's reply is 200 when all pass, 503 naming the first that failed.
class HealthChecks
{
public:
    struct Check {
        QByteArray name;
        bool passed = true;
        QString problem; // why it failed
    };
    struct Reply {
        int status = 200;
        QByteArray text; // text/plain
    };

    // Answering at all shows the event loop runs.
    static std::vector<Check> liveness();
    // The machine port listens, and the serial port, when one was chosen, is open.
    static std::vector<Check> readiness(const TcpServerLink &hostPort, const SerialLink &serial);

    // "ok", or the failed check as "[-]NAME failed: PROBLEM"; `verbose` lists every check
    // ("[+]NAME ok") and ends with "PROBE check passed" or "PROBE check failed".
    static Reply reply(const char *probe, const std::vector<Check> &checks, bool verbose);
};
