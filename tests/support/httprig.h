#pragma once
// The real program as its own process with its HTTP front open, for tests through real HTTP.

#include "httpclient.h"
#include "programprocess.h"

#include <QRegularExpression>

// The program with its HTTP front on a free port, its control port connected.
struct HttpRig {
    explicit HttpRig(const QStringList &arguments = {}, const QStringList &environment = {},
                     quint16 hostPort = 0)
        : program(QStringList{"--http-port", "0"} + arguments +
                      (hostPort ? QStringList{"--port", QString::number(hostPort)} : QStringList{}),
                  20, environment)
    {
        if (!program.waitUntilListening())
            return;
        static const QRegularExpression line(QStringLiteral("HTTP listening on [^ ]+:(\\d+)"));
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
            [&] {
                match = line.match(QString::fromLocal8Bit(program.stderrText));
                return match.hasMatch();
            },
            5000);
        port = match.hasMatch() ? match.captured(1).toUShort() : 0;
    }
    HttpReply get(const QByteArray &path, const QList<QByteArray> &headers = {})
    {
        return httpRequest(port, "GET", path, {}, headers);
    }
    HttpReply post(const QByteArray &body, const QList<QByteArray> &headers = {})
    {
        return httpRequest(port, "POST", "/api/command", body, headers);
    }

    ProgramProcess program;
    quint16 port = 0;
};
