// The rig fronts' gate: what a web page in the user's browser or another user of the machine
// can send to the HTTP front, the control port and the host port. The names and headers the
// gate reads are checked on the gate itself; what each kind of refusal does to the program
// (nothing) and what still works is checked on the program, through raw sockets with the
// headers browsers send.

#include "frontgate.h"
#include "hostmessages.h"
#include "httprig.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Every POST body in whatAPageCanSend turns on y_motor_error, so a request that gets through
// leaves a trace that the test reads back with the "faults" command.
const QByteArray kSetFault = R"({"cmd":"set_fault","fault":"y_motor_error","on":true})";

// Sends `request` to 127.0.0.1:`port` from a child process running as `uid` and gives what
// came back before the connection ended or went quiet for a few seconds.
QByteArray exchangeAs(uid_t uid, quint16 port, const QByteArray &request)
{
    // The child writes what it read into output[1] and the parent reads it from output[0], because
    // a forked child has no other way to hand its QByteArray back.
    int output[2];
    if (::pipe(output) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        ::close(output[0]);
        // The ids change only when the wanted uid differs from the test's own, so the own-user
        // rows need no root. The group is set to the same number as the uid. setgid must run
        // before setuid, because once the uid is dropped the process can no longer change its
        // group. Exit code 2 reports this step.
        if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        if (::write(socket, request.constData(), request.size()) != request.size())
            ::_exit(4);
        // A three-second SO_RCVTIMEO bounds the single read below. A front that keeps the
        // connection open without answering yields an empty answer instead of a hung test. Exit
        // codes 3 to 5 name the connect, write and pipe steps.
        timeval patience{3, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char answer[4096];
        // There is only one read, so the answer is what this read returns, at most 4096 bytes. A
        // connection closed without a byte reads 0, nothing goes into the pipe, and the parent
        // gets an empty answer.
        const ssize_t length = ::read(socket, answer, sizeof answer);
        if (length > 0 && ::write(output[1], answer, length) != length)
            ::_exit(5);
        ::_exit(0);
    }
    ::close(output[1]);
    QByteArray answer;
    char chunk[4096];
    ssize_t length;
    // The loop ends at end of file, which comes only when every write end is closed. That is why
    // the parent closed its own copy of output[1] first; the child's copy closes when it exits.
    while ((length = ::read(output[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, length);
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a normal exit with status 0 returns what was read. Any other end gives text with the
    // child's exit code, for example "the client failed: 3" when connect failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? answer
               : "the client failed: " + QByteArray::number(WEXITSTATUS(status));
}

// This asks the control port for the program's diagnostics list. A reply without the key gives an
// empty array, so the size checks below see 0.
QJsonArray diagnostics(ProgramProcess &program)
{
    return program.request({{"cmd", "diagnostics"}}).value("diagnostics").toArray();
}

} // namespace

// Each _data slot adds rows, and QTest runs the slot of the same name once per row, with QFETCH
// reading that row's columns.
class TestFrontGate : public QObject
{
    Q_OBJECT
private slots:
    void requestHeads_data();
    void requestHeads();
    void whatAPageCanSend_data();
    void whatAPageCanSend();
    void otherUsers_data();
    void otherUsers();
};

void TestFrontGate::requestHeads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("setting"); // "", "token", "allowed" (proxy.example), "bound"
    QTest::addColumn<int>("status");      // 0: let through

    // get sends only the headers a row gives, so a row chooses its own Host or none at all. post
    // always sends Host: localhost:8080, so its rows test Origin, Sec-Fetch-Site and Content-Type
    // on their own.
    const auto get = [](const QByteArray &headers) {
        return "GET /api/state HTTP/1.1\r\n" + headers + "\r\n";
    };
    const auto post = [](const QByteArray &headers) {
        return "POST /api/command HTTP/1.1\r\nHost: localhost:8080\r\n" + headers + "\r\n";
    };
    // Host: the loopback names and addresses, and nothing a rebinding name can pass as.
    QTest::newRow("localhost") << get("Host: localhost:8080\r\n") << "" << 0;
    // The gate is expected to compare names without regard to case and to ignore a trailing root
    // dot, so "LocalHost." passes as localhost.
    QTest::newRow("localhost, fully qualified") << get("Host: LocalHost.:8080\r\n") << "" << 0;
    QTest::newRow("a name under localhost") << get("Host: rig.localhost\r\n") << "" << 0;
    QTest::newRow("127.0.0.1") << get("Host: 127.0.0.1:8080\r\n") << "" << 0;
    QTest::newRow("elsewhere in 127/8") << get("Host: 127.9.8.7\r\n") << "" << 0;
    QTest::newRow("[::1]") << get("Host: [::1]:8080\r\n") << "" << 0;
    // With the "bound" setting, the address the front is bound to also passes as a Host, with or
    // without a port.
    QTest::newRow("the bound address") << get("Host: 192.0.2.7:8080\r\n") << "bound" << 0;
    QTest::newRow("a rebinding name") << get("Host: rebound.example:8080\r\n") << "" << 403;
    QTest::newRow("localhost as a subdomain")
        << get("Host: localhost.rebound.example\r\n") << "" << 403;
    // A name that only contains a loopback name or address as one of its labels is still a foreign
    // name and is refused.
    QTest::newRow("127.0.0.1 as a subdomain") << get("Host: 127.0.0.1.nip.io\r\n") << "" << 403;
    QTest::newRow("a short address form") << get("Host: 127.1\r\n") << "" << 403;
    // The explicit length of 34 keeps the NUL and the ".rebound.example" after it. Built from a
    // plain C string, the QByteArray would stop at the NUL and the row would only test 127.0.0.1.
    QTest::newRow("a NUL after a loopback address")
        << get(QByteArray("Host: 127.0.0.1\0.rebound.example\r\n", 34)) << "" << 403;
    // 99999 is above 65535, the largest TCP port, so the whole Host is refused rather than just
    // its port being ignored.
    QTest::newRow("a port out of range") << get("Host: localhost:99999\r\n") << "" << 403;
    // A request without any Host header is refused like a foreign name.
    QTest::newRow("no Host") << get("") << "" << 403;
    // An allowed host matches without regard to case: "Proxy.Example" passes against the
    // "proxy.example" that requestHeads adds.
    QTest::newRow("an allowed proxy name") << get("Host: Proxy.Example\r\n") << "allowed" << 0;
    // When a token is required, any Host name passes this check. The row carries no Authorization
    // header, so it tests only the Host rule.
    QTest::newRow("any name with a token") << get("Host: sim.example\r\n") << "token" << 0;
    // Origin and Sec-Fetch-Site: only the front's own page.
    QTest::newRow("same origin") << post("Origin: http://localhost:8080\r\n"
                                         "Sec-Fetch-Site: same-origin\r\n"
                                         "Content-Type: application/json\r\n")
                                 << "" << 0;
    // An Origin without a port matches a Host on port 80, the default port of http.
    QTest::newRow("an origin with the default port")
        << QByteArray("GET / HTTP/1.1\r\nHost: localhost:80\r\nOrigin: http://localhost\r\n\r\n")
        << "" << 0;
    // Scheme, name and port must all match the Host, so the same name on port 9000 is another
    // origin.
    QTest::newRow("another port's origin")
        << post("Origin: http://localhost:9000\r\nContent-Type: application/json\r\n") << "" << 403;
    QTest::newRow("another name for the same address")
        << post("Origin: http://127.0.0.1:8080\r\nContent-Type: application/json\r\n") << "" << 403;
    // "null" is the opaque origin a browser sends from sandboxed or local documents, and it never
    // matches.
    QTest::newRow("an opaque origin")
        << post("Origin: null\r\nContent-Type: application/json\r\n") << "" << 403;
    // Sec-Fetch-Site: cross-site is refused even when a token is required, so the token does not
    // open the door to another site's script.
    QTest::newRow("cross-site, even with a token")
        << post("Sec-Fetch-Site: cross-site\r\nContent-Type: application/json\r\n") << "token"
        << 403;
    // same-site means another origin of the same site, such as another port or subdomain, and it
    // is refused like cross-site.
    QTest::newRow("same-site") << get("Host: localhost\r\nSec-Fetch-Site: same-site\r\n") << ""
                               << 403;
    // A cross-site GET that navigates to a document is let through, so a link on another site can
    // still open the page itself.
    QTest::newRow("a link from another site to the page")
        << get("Host: localhost\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
               "Sec-Fetch-Dest: document\r\n")
        << "" << 0;
    // Sec-Fetch-Site: none is what a browser sends for an address that was typed in or bookmarked.
    QTest::newRow("a typed address")
        << get("Host: localhost\r\nSec-Fetch-Site: none\r\n") << "" << 0;
    // Content-Type: a body only JSON, which no form or simple request can send.
    QTest::newRow("JSON with a charset")
        << post("Content-Type: application/json; charset=utf-8\r\n") << "" << 0;
    // text/plain and form-urlencoded bodies go out from a browser without a preflight, so they get
    // 415 before any command is read. JSON with a charset parameter still passes.
    QTest::newRow("text/plain") << post("Content-Type: text/plain;charset=UTF-8\r\n") << "" << 415;
    QTest::newRow("a form") << post("Content-Type: application/x-www-form-urlencoded\r\n") << ""
                            << 415;
    // A POST with no Content-Type at all also gets 415.
    QTest::newRow("no type") << post("") << "" << 415;
}

void TestFrontGate::requestHeads()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, setting);
    QFETCH(int, status);

    // Each row gets a fresh gate. setBoundAddress always runs, with the loopback address unless
    // the row's setting is "bound".
    FrontGate gate(QStringLiteral("HTTP front"));
    gate.setTokenRequired(setting == "token");
    if (setting == "allowed")
        gate.addAllowedHost(QStringLiteral("proxy.example"));
    gate.setBoundAddress(setting == "bound" ? QHostAddress(QStringLiteral("192.0.2.7"))
                                            : QHostAddress(QHostAddress::LocalHost));
    // Every row's head must parse, so each 403 or 415 comes from checkRequest and not from an
    // unreadable request.
    const std::optional<RequestHead> parsed = RequestHead::parse(head);
    QVERIFY(parsed);
    const std::optional<FrontGate::Refusal> refusal = gate.checkRequest(*parsed);
    // No refusal counts as status 0, the value the status column uses for "let through".
    QCOMPARE(refusal ? refusal->status : 0, status);
    // A 415 reason must start with "the request body", and every other refusal with "refused: ".
    if (refusal)
        QVERIFY(refusal->reason.startsWith(status == 415 ? "the request body" : "refused: "));
}

void TestFrontGate::whatAPageCanSend_data()
{
    QTest::addColumn<QString>("front");      // "http", "control" or "host"
    QTest::addColumn<QByteArray>("request"); // PORT stands for the front's port
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // 0: closed without an answer
    QTest::addColumn<int>("errors"); // in the error list after it came twice

    // fetchHeaders are what a browser adds to a script's fetch to another site. formHeaders are
    // what it adds when a page on another site submits a form that navigates.
    const QByteArray fetchHeaders = "Origin: http://evil.example\r\n"
                                    "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n";
    const QByteArray formHeaders = "Origin: http://evil.example\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
                                   "Sec-Fetch-Dest: document\r\n";
    // The body sets a fault wherever a JSON line runs; to the host port it brings a poll.
    const auto postTo = [](const QByteArray &host, const QByteArray &headers,
                           const QByteArray &body = kSetFault + "\n") {
        // Connection: close makes the front end the connection after its answer, which lets
        // readUntilClosed return. Content-Length is computed from the body as given.
        return "POST /api/command HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
               headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // One case per kind of refusal and front: requestHeads checks each name and header.
    const QStringList none;
    QTest::newRow("a form from another site")
        << "http" << postTo("127.0.0.1:PORT", formHeaders) << none << 403 << 0;
    // A cross-site preflight gets 403, and, as whatAPageCanSend checks, no
    // Access-Control-Allow-Origin. Without that header a browser does not send the real request.
    QTest::newRow("a preflight") << "http"
                                 << QByteArray(
                                        "OPTIONS /api/command HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                        "Connection: close\r\n" +
                                        fetchHeaders +
                                        "Access-Control-Request-Method: POST\r\n"
                                        "Access-Control-Request-Headers: content-type\r\n\r\n")
                                 << none << 403 << 0;
    // Here Host and Origin agree with each other but name no loopback host, so the Host check
    // alone refuses the command.
    QTest::newRow("a rebinding page's command")
        << "http"
        << postTo("rebound.example:PORT", "Origin: http://rebound.example:PORT\r\n"
                                          "Content-Type: application/json\r\n")
        << none << 403 << 0;
    // This row sends no Origin and no Sec-Fetch headers, so only the text/plain content type stops
    // it, with 415.
    QTest::newRow("text/plain from a script") << "http"
                                              << postTo("127.0.0.1:PORT", "Content-Type: "
                                                                          "text/plain\r\n")
                                              << none << 415 << 0;
    // The control port closes the connection without an answer. The set_fault line in the body
    // never runs, and the two attempts together leave one entry in the error list.
    QTest::newRow("a fetch to the control port")
        << "control" << postTo("127.0.0.1:PORT", fetchHeaders + "Content-Type: text/plain\r\n")
        << none << 0 << 1;
    // On the host port the body is kPoll, not a fault line. The port closes without an answer,
    // adds no error entry, and leaves two diagnostics, which the test checks below.
    QTest::newRow("a fetch to the host port")
        << "host" << postTo("127.0.0.1:PORT", fetchHeaders + "Content-Type: text/plain\r\n", kPoll)
        << none << 0 << 0;
    // What still works as before.
    const QByteArray json = "Content-Type: application/json\r\n";
    // This is the front's own page: the Host and Origin are the same, the body is JSON, and it is
    // answered with 200.
    QTest::newRow("the live page")
        << "http"
        << postTo("localhost:PORT", json +
                                        "Origin: http://localhost:PORT\r\n"
                                        "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n")
        << none << 200 << 0;
    // --http-allowed-host admits a proxy's name without any token.
    QTest::newRow("a proxy's name allowed")
        << "http" << postTo("sim.example", json)
        << QStringList{"--http-allowed-host", "sim.example"} << 200 << 0;
    // With --http-token any Host name passes, as long as the Bearer header carries the token.
    QTest::newRow("any name with the token")
        << "http" << postTo("sim.example", json + "Authorization: Bearer s3cret\r\n")
        << QStringList{"--http-token", "s3cret"} << 200 << 0;
}

// A refused request changes nothing: no fault is set, the honest host (connected first, so
// every stray reply would reach it) is answered in step; a request that passes sets the fault.
void TestFrontGate::whatAPageCanSend()
{
    QFETCH(QString, front);
    QFETCH(QByteArray, request);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(int, errors);

    // HttpRig starts the program with the row's arguments. A port of 0 means the HTTP front did
    // not come up, and the failure message is the program's stderr.
    HttpRig rig(arguments);
    QVERIFY2(rig.port != 0, rig.program.stderrText.constData());
    ProcessHost host(rig.program.hostPort);
    QVERIFY(host.connected);
    // The request goes only to the port the row names; the other two ports stay untouched.
    const quint16 port = front == "http"      ? rig.port
                         : front == "control" ? rig.program.controlPort
                                              : rig.program.hostPort;
    request.replace("PORT", QByteArray::number(port));
    // Each request goes out twice, on two fresh connections. A refusal must hold again the second
    // time, and the error and diagnostic counts below add up both attempts.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTcpSocket page;
        page.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(page.waitForConnected(3000));
        page.write(request);
        // readUntilClosed waits up to 5 seconds for the front to close. A front that closes
        // without writing a byte gives status 0, which is what the control and host rows expect.
        const HttpReply reply = parseHttpReply(readUntilClosed(page, 5000));
        QCOMPARE(reply.status, status);
        // No answer, whether a refusal or a success, may carry Access-Control-Allow-Origin.
        // Without it a browser keeps the response away from a script on another site.
        QVERIFY(reply.header("Access-Control-Allow-Origin").isEmpty());
        // Every 4xx answer must carry a non-empty "error" text in its JSON body.
        if (status >= 400)
            QVERIFY2(!reply.json().value("error").toString().isEmpty(), reply.body.constData());
    }

    // Only a row answered with 200 may have set the fault; every refused row must leave
    // y_motor_error off.
    const bool passed = status == 200;
    QCOMPARE(rig.program.request({{"cmd", "faults"}})
                 .value("faults")
                 .toObject()
                 .value("y_motor_error")
                 .toBool(),
             passed);
    // After a refusal the honest host's poll is answered within 300 ms with the reply of a resting
    // machine, not with anything the refused request might have caused.
    if (!passed)
        QCOMPARE(host.exchangeFor(kPoll, 300), QByteArray("\x06P"));
    // The error count comes from the row: 1 for the control port row, 0 for all the others.
    QCOMPARE(rig.program.request({{"cmd", "errors"}}).value("count").toInt(), errors);
    const QJsonArray seen = diagnostics(rig.program);
    const bool refusedOnHostPort = front == "host" && !passed;
    QCOMPARE(seen.size(), refusedOnHostPort ? 2 : 0);
    if (refusedOnHostPort) {
        const QJsonObject first = seen.first().toObject();
        QCOMPARE(first.value("code").toString(), QString("http_request_on_host_port"));
        QVERIFY2(first.value("message").toString().contains("from 127.0.0.1:"),
                 qPrintable(first.value("message").toString()));
    }
}

void TestFrontGate::otherUsers_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("token");
    QTest::addColumn<bool>("served");

    // Each front gets three rows: its own user without a token is served, another user is refused,
    // and another user with the token is served.
    for (const QString front : {"http", "control"}) {
        const QByteArray name = front.toLatin1();
        QTest::newRow(name + ", this program's user") << front << false << false << true;
        QTest::newRow(name + ", another user") << front << true << false << false;
        QTest::newRow(name + ", another user with the token") << front << true << true << true;
    }
}

// On loopback only the program's own user (and root) drives it, unless a token is set.
void TestFrontGate::otherUsers()
{
    QFETCH(QString, front);
    QFETCH(bool, asNobody);
    QFETCH(bool, token);
    QFETCH(bool, served);
    // Becoming another user takes root, so those rows are skipped otherwise, while the own-user
    // rows run for anyone.
    if (asNobody && ::geteuid() != 0)
        QSKIP("a client of another user needs the tests to run as root (to become nobody)");

    // One value serves as both tokens, so a single start covers the HTTP rows and the control rows
    // alike. Rows without a token start the rig with no arguments.
    HttpRig rig(token ? QStringList{"--http-token", "s3cret", "--control-token", "s3cret"}
                      : QStringList{});
    QVERIFY(rig.port != 0);
    // Every request carries the token, as a Bearer header or as a "token" field. The rows
    // therefore differ only in whether the program requires it and in which user sends it.
    const QByteArray request = front == "http"
                                   ? QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer s3cret\r\n\r\n")
                                   : QByteArray(R"({"cmd":"faults","token":"s3cret"})"
                                                "\n");
    // The child takes uid 65534 for the other-user rows. Otherwise it uses the test's own uid, and
    // exchangeAs then leaves the ids as they are.
    const QByteArray answer =
        exchangeAs(asNobody ? 65534 : ::getuid(),
                   front == "http" ? rig.port : rig.program.controlPort, request);
    // A served request gets a non-empty answer. A refused connection is closed before any byte, so
    // its answer is empty.
    QVERIFY2(answer.isEmpty() != served, answer.constData());
    // A refusal adds exactly one entry to the error list, and its text names the uid of the closed
    // connection.
    if (!served) {
        const QJsonObject errors = rig.program.request({{"cmd", "errors"}});
        QCOMPARE(errors.value("count").toInt(), 1);
        QVERIFY(
            errors.value("errors").toArray().first().toObject().value("text").toString().contains(
                "a connection of user 65534 was closed"));
    }
}

QTEST_GUILESS_MAIN(TestFrontGate)
#include "tst_frontgate.moc"
