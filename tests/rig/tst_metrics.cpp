// The counters of the metrics command against a known session on a stand-in program, their
// text form to the letter, the readiness probe on a real host port, and the OpenAPI description
// against the route table and the command table.

#include "controlcommands.h"
#include "healthchecks.h"
#include "hostmessages.h"
#include "httpfront.h"
#include "metricsformat.h"
#include "standinsurface.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTcpServer>
#include <QTest>

class TestMetrics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void countsOfAKnownSession_data();
    void countsOfAKnownSession();
    void prometheusTextToTheLetter();
    void readinessFollowsTheHostPort();
    void openApiDescribesEveryRouteAndCommand();

private:
    // One session, read once through the metrics command for every row of the table.
    StandInSurface m_surface;
    ControlCommands m_commands{m_surface};
    QJsonObject m_metrics;
};

void TestMetrics::initTestCase()
{
    using namespace HostMessages;
    m_surface.machine().clock().setSpeed(1e6);
    EmulationRig &host = m_surface.emulation;
    for (int i = 0; i < 3; ++i)
        host.send(kPoll);
    m_surface.clickButton(Machine::OperatorButton::Clear);
    host.send(kPoll);
    // A format whose second record is bad, two jobs, a message of no known kind.
    host.send(formatDefinition({record("085", "120", '0', "14"), "NOT A RECORD   "}));
    host.send(embossData("AB"));
    host.send(kPoll);
    host.send(embossData("C"));
    host.send("\x01"
              "31\x02"
              "X]00\x03");
    host.send(kResetRequest);
    m_commands.runLine(R"({"cmd":"ignore_polls","count":1})", nullptr, {});
    host.send(kPoll); // withheld
    host.send(kPoll);
    m_commands.runLine(R"({"cmd":"fly"})", nullptr, {});
    const auto reply = m_commands.runLine(R"({"cmd":"metrics"})", nullptr, {});
    QVERIFY(reply && reply->value("ok").toBool());
    m_metrics = reply->value("metrics").toObject();
    const QJsonArray buckets = m_metrics.value("vorlak_poll_dispatch_seconds")["buckets"].toArray();
    QCOMPARE(buckets.last()["le"].toString(), "+Inf");
}

void TestMetrics::countsOfAKnownSession_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("labels");
    QTest::addColumn<double>("value");
    const auto row = [](const char *tag, const QString &name, const QJsonObject &labels,
                        double value) { QTest::newRow(tag) << name << labels << value; };
    row("polls while powered on", "vorlak_polls_total", {{"status", "powered_on"}}, 3);
    // The host's reset ends ready, as Clear does.
    row("polls once ready", "vorlak_polls_total", {{"status", "ready"}}, 3);
    row("no poll while busy", "vorlak_polls_total", {{"status", "busy"}}, 0);
    row("the withheld poll", "vorlak_polls_withheld_total", {}, 1);
    row("formats", "vorlak_messages_total", {{"kind", "format"}}, 1);
    row("emboss data", "vorlak_messages_total", {{"kind", "emboss"}}, 2);
    row("unknown messages", "vorlak_messages_total", {{"kind", "unknown"}}, 1);
    row("reset requests", "vorlak_reset_requests_total", {}, 1);
    // 7 polls and the reset request (4 bytes each), messages of 55, 17, 16 and 9 bytes.
    row("bytes received", "vorlak_received_bytes_total", {{"link", "none"}}, 8 * 4 + 97);
    // 6 status replies and 4 acknowledgements, 2 bytes each.
    row("bytes sent", "vorlak_sent_bytes_total", {{"link", "none"}}, 20);
    row("jobs done", "vorlak_jobs_total", {{"outcome", "done"}}, 2);
    row("strikes", "vorlak_strikes_total", {}, 3);
    row("job durations", "vorlak_job_duration_seconds", {}, 2);
    row("poll dispatch times", "vorlak_poll_dispatch_seconds", {}, 6);
    row("the bad record", "vorlak_diagnostics_total", {{"code", "records_ended"}}, 1);
    row("the unknown header", "vorlak_diagnostics_total", {{"code", "unknown_header"}}, 1);
    row("a command", "vorlak_commands_total", {{"command", "ignore_polls"}, {"outcome", "ok"}}, 1);
    row("an unknown command", "vorlak_commands_total",
        {{"command", "unknown"}, {"outcome", "error"}}, 1);
    row("connections accepted", "vorlak_host_connections_accepted_total", {}, 0);
    row("build", "vorlak_build_info", {{"version", VORLAK_VERSION_STRING}}, 1);
}

// A histogram's row is its count.
void TestMetrics::countsOfAKnownSession()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, labels);
    QFETCH(double, value);
    const QJsonObject family = m_metrics.value(name).toObject();
    double found = family.value("count").toDouble(qQNaN());
    for (const QJsonValue &sample : family.value("samples").toArray()) {
        if (sample["labels"] == labels)
            found = sample["value"].toDouble();
    }
    QCOMPARE(found, value);
}

// Buckets are cumulative and take a value equal to their bound; help and label values are
// escaped as the format says.
void TestMetrics::prometheusTextToTheLetter()
{
    Histogram histogram{0.5, 1};
    for (double value : {0.5, 0.75, 3.0})
        histogram.observe(value);
    MetricFamily counter{"x_total", MetricFamily::Type::Counter, "Help with \\ and\nline.", {}, {}};
    counter.samples.push_back({{{"a", "q\"b\\c\nd"}, {"b", "2"}}, 7});
    MetricFamily timing{"x_seconds", MetricFamily::Type::Histogram, "Times.", {}, histogram};
    QCOMPARE(MetricsFormat::prometheusText({counter, timing}),
             QByteArray("# HELP x_total Help with \\\\ and\\nline.\n"
                        "# TYPE x_total counter\n"
                        "x_total{a=\"q\\\"b\\\\c\\nd\",b=\"2\"} 7\n"
                        "# HELP x_seconds Times.\n"
                        "# TYPE x_seconds histogram\n"
                        "x_seconds_bucket{le=\"0.5\"} 1\n"
                        "x_seconds_bucket{le=\"1\"} 2\n"
                        "x_seconds_bucket{le=\"+Inf\"} 3\n"
                        "x_seconds_sum 4.25\n"
                        "x_seconds_count 3\n"));
}

void TestMetrics::readinessFollowsTheHostPort()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4, 0));
    StandInSurface surface;
    TcpServerLink &port = surface.hostLink;
    port.setPort(occupant.serverPort());
    QVERIFY_THROWS_EXCEPTION(std::exception, port.Open());
    const auto probe = [&](bool verbose) {
        return HealthChecks::reply("readyz", HealthChecks::readiness(port, surface.serial),
                                   verbose);
    };
    HealthChecks::Reply reply = probe(false);
    QCOMPARE(reply.status, 503);
    const QByteArray failed = "[-]host_port failed: the host port " +
                              QByteArray::number(occupant.serverPort()) + " could not be opened: ";
    QVERIFY2(reply.text.startsWith(failed), reply.text.constData());
    QVERIFY(probe(true).text.endsWith("\nreadyz check failed\n"));

    occupant.close();
    port.Open();
    QCOMPARE(probe(false).text, QByteArray("ok\n"));
    reply = probe(true);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.text, QByteArray("[+]host_port ok\nreadyz check passed\n"));
    port.Close();
}

// The description is written by hand: it must name exactly the routes the front serves and
// the commands the table runs. (That its references lead somewhere is the validator's check in
// tests/browser; that the replies fit it, the scrape test's.)
void TestMetrics::openApiDescribesEveryRouteAndCommand()
{
    QFile file(QStringLiteral(":/api/openapi.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(file.readAll(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.value("openapi").toString(), "3.1.0");

    QSet<QString> described;
    const QJsonObject paths = document.value("paths").toObject();
    for (auto path = paths.begin(); path != paths.end(); ++path) {
        for (const QString &method : path->toObject().keys())
            described.insert(method.toUpper() + ' ' + path.key());
    }
    QSet<QString> served;
    for (const auto &[path, method] : HttpFront::routes())
        served.insert(QString::fromLatin1(method + ' ' + path));
    QCOMPARE(described, served);

    const QJsonObject schemas = document.value("components").toObject().value("schemas").toObject();
    const QJsonObject mapping = schemas.value("CommandRequest")
                                    .toObject()
                                    .value("discriminator")
                                    .toObject()
                                    .value("mapping")
                                    .toObject();
    const QStringList names = ControlCommands::names();
    const QStringList mapped = mapping.keys();
    QCOMPARE(QSet<QString>(mapped.cbegin(), mapped.cend()),
             QSet<QString>(names.cbegin(), names.cend()));
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
