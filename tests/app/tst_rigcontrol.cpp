// The control port against a careless or hostile rig: errors are listed and boxes never
// stack, files go only into the export folder and only as regular files, requests are read
// strictly, and no connection can make the program's memory grow without end.

#include "cardpanel.h"
#include "controlrequest.h"
#include "controlserver.h"
#include "errorreporter.h"
#include "frmsetup.h"
#include "seriallink.h"
#include "simulatorharness.h"
#include "virtualserialline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Bundles a running simulator with a control server bound to its window. Members are built in
// declaration order, so `sim` must stay above `control`, which takes `*sim.window` in its
// initializer. `listen(0)` leaves the port choice to the system, and tests read the chosen port
// back with `port()`. Going by the tests' own notes, a larger `speed` shortens sequences: speed 1
// makes the clear sequence take 2 s, speed 2 makes it take 1 s.
struct Rig {
    explicit Rig(double speed = 20) : sim(speed), control(*sim.window)
    {
        sim.start();
        ok = control.listen(0);
    }
    Simulator sim;
    ControlServer control;
    bool ok = false;
};

// Line-based JSON client for the control port. Each request is one line ending in a newline, and
// each answer is read back as one line.
class ControlClient
{
public:
    explicit ControlClient(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Stays false if no connection is made within 3 s.
        connected = socket.waitForConnected(3000);
    }
    // Sends one raw line, then waits until a whole reply line is buffered or the timeout passes.
    // The wait's result is ignored, so on a timeout `readLine()` yields nothing and the caller
    // gets an empty object; any later check on "ok" then fails instead of hanging.
    QJsonObject request(const QByteArray &line, int timeoutMs = 5000)
    {
        socket.write(line + '\n');
        (void)QTest::qWaitFor([&] { return socket.canReadLine(); }, timeoutMs);
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    // Serializes compactly so the object fits on a single line. Indented JSON would span several
    // lines and be read as several requests.
    QJsonObject request(const QJsonObject &object, int timeoutMs = 5000)
    {
        return request(QJsonDocument(object).toJson(QJsonDocument::Compact), timeoutMs);
    }
    QTcpSocket socket;
    bool connected = false;
};

// Builds the smallest request, for example `cmd("state")` gives `{"cmd":"state"}`.
QJsonObject cmd(const char *name)
{
    return {{QStringLiteral("cmd"), QString::fromLatin1(name)}};
}

// Counts only visible top-level message boxes, so a box that was closed but not yet destroyed
// already counts as zero.
int openMessageBoxes()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
    return count;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Fails on a short write as well as on a failed open, so a partly written file never passes a
    // `QVERIFY`.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened, so a comparison against the expected
    // content also fails when the file is gone.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each `_data` slot feeds rows to the test slot of the same name without the suffix; QtTest runs
// that slot once per row.
class TestRigControl : public QObject
{
    Q_OBJECT
private slots:
    void windowedErrorsOpenOneBoxAtATime();
    void saveCardRefusesWhatIsNoPlainFileInTheFolder_data();
    void saveCardRefusesWhatIsNoPlainFileInTheFolder();
    void saveCardWritesBelowTheExportFolder();
    void duplicatedKeysAreRefused_data();
    void duplicatedKeysAreRefused();
    void requestsQueuedBehindAWaitAreBounded();
    void aWaitThatEndedEarlyLeavesOthersWaiting_data();
    void aWaitThatEndedEarlyLeavesOthersWaiting();
    void repliesNobodyReadsAreBounded();
    void plantedSettingsLinkIsNotFollowed();
    void serialPortIsChosenInTheSetupDialog();
};

void TestRigControl::windowedErrorsOpenOneBoxAtATime()
{
    Rig rig;
    ControlClient control(rig.control.port());
    // The real reporter, as with a window: no recorder, and not headless.
    StandardErrorBox::setHandler({});
    // Takes the application-wide reporter, which other tests share. Hence the scope guard below,
    // which puts back headless mode and an empty list even when a `QCOMPARE` returns early.
    auto &reporter = qobject_cast<VorlakApplication *>(qApp)->errorReporter();
    reporter.clear();
    reporter.setHeadless(false);
    const auto restore = qScopeGuard([&] {
        reporter.dismissBox();
        reporter.setHeadless(true);
        reporter.clear();
    });
    StandardErrorBox::show(QStringLiteral("first failure"));
    StandardErrorBox::show(QStringLiteral("second failure"));
    // show() returned both times: nothing waits for the box.
    QCOMPARE(openMessageBoxes(), 1);
    // Both failures are recorded, but the open box shows only the first. The reporter adds a final
    // period, so "first failure" comes back as "first failure.".
    QJsonObject state = control.request(cmd("state"));
    QCOMPARE(state.value("errors").toInt(), 2);
    QCOMPARE(state.value("error_box").toString(), QStringLiteral("first failure."));
    const QJsonArray listed = control.request(cmd("errors")).value("errors").toArray();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(1).toObject().value("text").toString(), QStringLiteral("second failure."));

    // Dismissing answers with the text of the box it closed. The box disappears through the event
    // loop, which is why the count is retried rather than read once.
    const QJsonObject dismissed = control.request(cmd("dismiss_error"));
    QCOMPARE(dismissed.value("dismissed"), QJsonValue(true));
    QCOMPARE(dismissed.value("text").toString(), QStringLiteral("first failure."));
    QTRY_COMPARE(openMessageBoxes(), 0);
    state = control.request(cmd("state"));
    QCOMPARE(state.value("error_box"), QJsonValue(QJsonValue::Null));
    // With no box open, a second dismiss reports false instead of an error.
    QCOMPARE(control.request(cmd("dismiss_error")).value("dismissed"), QJsonValue(false));
    // The next failure opens a box again.
    StandardErrorBox::show(QStringLiteral("third failure"));
    QCOMPARE(openMessageBoxes(), 1);
    // Dismissing closes the box but keeps the list, so the count goes from 2 to 3.
    QCOMPARE(control.request(cmd("state")).value("errors").toInt(), 3);
}

// Each row is a different way for a path to lead somewhere other than a plain file inside the data
// folder.
void TestRigControl::saveCardRefusesWhatIsNoPlainFileInTheFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a file outside") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("absolute path outside") << "outside";
    QTest::newRow("dot-dot out of the folder") << "dotdot";
    QTest::newRow("linked folder pointing outside") << "linkedfolder";
    QTest::newRow("hard link to a file outside") << "hardlink";
    QTest::newRow("missing folder") << "missing";
}

void TestRigControl::saveCardRefusesWhatIsNoPlainFileInTheFolder()
{
    QFETCH(QString, kind);
    Rig rig;
    ControlClient control(rig.control.port());
    QTemporaryDir elsewhere;
    // The victim sits in an unrelated temporary folder and holds known bytes. A write that escapes
    // the folder through any row shows up as changed content.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "keep me"));
    const QString folder = rig.sim.window->DataFolder();
    QString path = folder + QStringLiteral("card.png");
    // `stop` and the thread are declared before the branches so they outlive the request, and the
    // thread is joined before either goes out of scope.
    std::atomic<bool> stop{false};
    std::thread rescuer;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Should the open block, a reader after two seconds lets the test go on (and fail).
        rescuer = std::thread([&stop, fifo = QFile::encodeName(path)] {
            for (int i = 0; i < 200 && !stop; ++i)
                ::usleep(10000);
            if (stop)
                return;
            const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            char buffer[4096];
            for (int i = 0; i < 100; ++i) {
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                ::usleep(10000);
            }
            ::close(fd);
        });
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, path));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("card.png")));
    } else if (kind == QLatin1String("outside")) {
        path = victim;
    } else if (kind == QLatin1String("dotdot")) {
        // A relative path from the data folder that climbs out of it and reaches the victim.
        path = QDir(folder).relativeFilePath(victim); // "../<elsewhere>/victim"
        QVERIFY(path.startsWith(QLatin1String("../")));
    } else if (kind == QLatin1String("linkedfolder")) {
        // A symbolic link named "out" inside the folder points at the victim's folder. The path
        // therefore looks inside the folder but resolves outside it.
        QVERIFY(QFile::link(elsewhere.path(), folder + QStringLiteral("out")));
        path = folder + QStringLiteral("out/victim");
    } else if (kind == QLatin1String("hardlink")) {
        path = folder + QStringLiteral("victim");
        // A hard link is a regular file inside the folder, yet it shares the victim's data.
        // Writing through it would change "keep me", so this row must be refused too.
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()),
                 0);
    } else if (kind == QLatin1String("missing")) {
        // Neither "no" nor "such" exists, so nothing can be created there.
        path = folder + QStringLiteral("no/such/card.png");
    }
    QElapsedTimer timer;
    timer.start();
    const QJsonObject reply = control.request({{"cmd", "save_card"}, {"path", path}});
    const qint64 elapsed = timer.elapsed();
    // Set only after the reply arrives, so in the FIFO row the thread exits early unless the
    // server is still blocked.
    stop = true;
    if (rescuer.joinable())
        rescuer.join();
    QCOMPARE(reply.value("ok"), QJsonValue(false));
    QVERIFY(!reply.value("error").toString().isEmpty());
    // A quick refusal shows the server never opened the FIFO and waited for a reader.
    QVERIFY2(elapsed < 100, qPrintable(QStringLiteral("answered after %1 ms").arg(elapsed)));
    QCOMPARE(readFile(victim), QByteArray("keep me"));
    // The program goes on.
    QCOMPARE(control.request(cmd("state")).value("ok"), QJsonValue(true));
}

void TestRigControl::saveCardWritesBelowTheExportFolder()
{
    Rig rig;
    ControlClient control(rig.control.port());
    QTemporaryDir exports;
    QVERIFY(QDir(exports.path()).mkdir(QStringLiteral("cards")));
    // From here on only paths below this folder are accepted. The data folder used in the previous
    // test now lies outside it.
    rig.control.setExportFolder(exports.path());
    // A relative path counts from the export folder; an existing file is replaced.
    QVERIFY(writeFile(exports.filePath(QStringLiteral("cards/one.png")), QByteArray(100000, 'x')));
    const QJsonObject saved = control.request({{"cmd", "save_card"}, {"path", "cards/one.png"}});
    QCOMPARE(saved.value("ok"), QJsonValue(true));
    // The reply reports the absolute path that was resolved from the relative request path.
    QCOMPARE(saved.value("path").toString(), exports.filePath(QStringLiteral("cards/one.png")));
    QImage picture(exports.filePath(QStringLiteral("cards/one.png")));
    QCOMPARE(picture.size(), rig.sim.window->cardPanel->size());
    // The data folder is outside this export folder now.
    const QJsonObject refused = control.request(
        {{"cmd", "save_card"}, {"path", rig.sim.window->DataFolder() + "card.png"}});
    QCOMPARE(refused.value("ok"), QJsonValue(false));
    QVERIFY(refused.value("error").toString().contains("outside the export folder"));
}

void TestRigControl::duplicatedKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("refused");
    QTest::newRow("cmd twice") << QByteArray(R"({"cmd":"state","cmd":"quit"})") << true;
    // The row name says the escaped key is the same key once unescaped, so a check on raw text
    // alone would miss it.
    QTest::newRow("escaped twin") << QByteArray(R"({"cmd":"state","\u0063md":"quit"})") << true;
    // Duplicates count at any depth, not only among the top-level keys.
    QTest::newRow("nested twice") << QByteArray(R"({"cmd":"state","x":{"a":1,"a":2}})") << true;
    // Equal keys in separate objects are not duplicates, and neither is "cmd" nested under "y".
    QTest::newRow("same key in two objects")
        << QByteArray(R"({"cmd":"state","x":[{"a":1},{"a":2}],"y":{"cmd":1}})") << false;
    QTest::newRow("key text as a value") << QByteArray(R"({"cmd":"state","v":"cmd"})") << false;
    // The escaped quotes stay inside the string value, so the `"cmd"` within it is not a key.
    QTest::newRow("quote and comma in a string")
        << QByteArray(R"({"cmd":"state","v":"a\",\"cmd"})") << false;
}

void TestRigControl::duplicatedKeysAreRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, refused);
    // Checks the parser on its own before sending the same line to a live server.
    QCOMPARE(ControlRequest::hasDuplicateKey(line), refused);
    Rig rig;
    ControlClient control(rig.control.port());
    bool quitRequested = false;
    connect(&rig.control, &ControlServer::quitRequested, this, [&] { quitRequested = true; });
    // In the "cmd twice" row, the second value is "quit". A server that kept the last duplicate
    // would quit instead of refusing.
    const QJsonObject reply = control.request(line);
    QCOMPARE(reply.value("ok"), QJsonValue(!refused));
    if (refused)
        QVERIFY(reply.value("error").toString().contains("twice"));
    else
        QVERIFY(reply.contains("flags"));
    // Gives a queued `quitRequested` signal time to arrive before it is checked.
    QTest::qWait(20);
    QVERIFY(!quitRequested);
}

void TestRigControl::requestsQueuedBehindAWaitAreBounded()
{
    Rig rig(1); // the clear sequence takes 2 s: wait_idle stays pending
    ControlClient control(rig.control.port());
    // The press starts the sequence and the wait stays pending behind it, so the 5000 empty
    // requests after it pile up unanswered on this connection.
    QByteArray lines = R"({"cmd":"press","button":"clear"})"
                       "\n"
                       R"({"cmd":"wait_idle","timeout_ms":10000})"
                       "\n";
    for (int i = 0; i < 5000; ++i)
        lines += "{}\n";
    control.socket.write(lines);
    // The server is expected to drop the connection rather than buffer every line. Lines it sent
    // before closing remain readable from the socket.
    QTRY_VERIFY_WITH_TIMEOUT(control.socket.state() == QAbstractSocket::UnconnectedState, 3000);
    QCOMPARE(QJsonDocument::fromJson(control.socket.readLine()).object().value("ok"),
             QJsonValue(true)); // the press
    // The second reply line is the refusal that came before the disconnect, not an answer to
    // `wait_idle`.
    const QJsonObject reply = QJsonDocument::fromJson(control.socket.readLine()).object();
    QCOMPARE(reply.value("ok"), QJsonValue(false));
    QVERIFY2(reply.value("error").toString().contains("too many requests"),
             qPrintable(reply.value("error").toString()));
    // Other connections are served.
    ControlClient other(rig.control.port());
    // One connection going over its bound must not stop the server from serving others.
    QCOMPARE(other.request(cmd("faults")).value("ok"), QJsonValue(true));
}

void TestRigControl::aWaitThatEndedEarlyLeavesOthersWaiting_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("its client left") << "left";
    QTest::newRow("its client passed a bound") << "dropped";
    QTest::newRow("it timed out") << "timeout";
}

// A wait_idle that ends before the machine is idle must not keep a later one from its answer
// when the machine gets there.
void TestRigControl::aWaitThatEndedEarlyLeavesOthersWaiting()
{
    QFETCH(QString, end);
    Rig rig(2); // the clear sequence takes 1 s
    ControlClient first(rig.control.port());
    ControlClient second(rig.control.port());
    // The sequence runs inside whatever waits here: what happens during it is timed.
    const int timeout = end == "timeout" ? 50 : 10000;
    QByteArray lines = R"({"cmd":"press","button":"clear"})"
                       "\n"
                       R"({"cmd":"wait_idle","timeout_ms":)" +
                       QByteArray::number(timeout) + "}\n";
    if (end == "dropped")
        lines += QByteArray("{}\n").repeated(5000);
    first.socket.write(lines);
    QElapsedTimer clock;
    clock.start();
    // At 300 ms the first client's wait has already ended in each row. The second wait, sent now,
    // must still be answered when the sequence finishes after about 1 s. The socket as context
    // means the call is skipped if that socket is gone.
    QTimer::singleShot(300, &second.socket, [&] {
        if (end == "left")
            first.socket.abort();
        second.socket.write(R"({"cmd":"wait_idle","timeout_ms":10000})"
                            "\n");
    });
    QTRY_VERIFY_WITH_TIMEOUT(second.socket.canReadLine(), 5000);
    const QJsonObject reply = QJsonDocument::fromJson(second.socket.readLine()).object();
    QCOMPARE(reply.value("idle"), QJsonValue(true));
    // Idle should come at about 1 s; 3 s leaves room for a slow machine without accepting a wait
    // that ran to its 10 s timeout.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    if (end == "dropped")
        QCOMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    if (end == "timeout") {
        // The first line is the press reply and is skipped; the second is the timed-out wait's
        // answer.
        QVERIFY(first.socket.canReadLine()); // the press
        first.socket.readLine();
        QCOMPARE(QJsonDocument::fromJson(first.socket.readLine()).object().value("error"),
                 QJsonValue("timeout: the machine is still busy"));
    }
}

void TestRigControl::repliesNobodyReadsAreBounded()
{
    Rig rig;
    ControlClient control(rig.control.port());
    // The client's side stops reading once it holds a little: the rest stays with the
    // program, which must not keep more than its bound.
    control.socket.setReadBufferSize(4096);
    QByteArray lines;
    for (int i = 0; i < 20000; ++i)
        lines += R"({"cmd":"state"})"
                 "\n";
    // Sends 20000 requests per round for up to ten rounds, pausing so the event loop lets the
    // server work. The loop stops once the server has closed the connection.
    for (int round = 0; round < 10 && control.socket.state() == QAbstractSocket::ConnectedState;
         ++round) {
        control.socket.write(lines);
        QTest::qWait(100);
    }
    // The server must cut the connection instead of holding every unread reply.
    QTRY_COMPARE_WITH_TIMEOUT(control.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    ControlClient other(rig.control.port());
    QCOMPARE(other.request(cmd("faults")).value("ok"), QJsonValue(true));
}

void TestRigControl::plantedSettingsLinkIsNotFollowed()
{
    // Changing owners with `chown` needs root, so other users skip the test.
    if (::geteuid() != 0)
        QSKIP("needs root, to give the data folder to another user (nobody)");
    constexpr uid_t kNobody = 65534;
    QTemporaryDir secrets;
    const QString secret = secrets.filePath(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "root only\n"));
    // The secret belongs to root and only root may read or write it.
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);

    QTemporaryDir shared; // a --data-dir /tmp/rig that another user made
    const QByteArray folder = QFile::encodeName(shared.path());
    // The folder and, through `lchown`, the link itself belong to `kNobody`. Plain `chown` would
    // follow the link and change the secret instead.
    QCOMPARE(::chown(folder.constData(), kNobody, kNobody), 0);
    const QByteArray link = folder + "/Vorlak.ini";
    QCOMPARE(::symlink(QFile::encodeName(secret).constData(), link.constData()), 0);
    QCOMPARE(::lchown(link.constData(), kNobody, kNobody), 0);

    auto sim = std::make_unique<Simulator>(100, shared.path());
    sim->start();
    // After the window closes, the secret must be unchanged and exactly one error must be reported
    // with the expected text.
    sim->window->close();
    QCOMPARE(readFile(secret), QByteArray("root only\n"));
    QCOMPARE(sim->errors.messages.size(), 1);
    QVERIFY2(sim->errors.messages.first().contains("kann nicht geschrieben werden"),
             qPrintable(sim->errors.messages.first()));
    QVERIFY(sim->window->settingsWriteFailed());

    // The same folder once it is root's own: the file is written as usual.
    QCOMPARE(::unlink(link.constData()), 0);
    QCOMPARE(::chown(folder.constData(), 0, 0), 0);
    // The new simulator is built before the old one is released, and both use the same folder.
    sim = std::make_unique<Simulator>(100, shared.path());
    sim->start();
    sim->window->close();
    QVERIFY(readFile(shared.filePath(QStringLiteral("Vorlak.ini"))).contains("[Form]"));
    QCOMPARE(sim->errors.messages, QStringList());
}

VORLAK_TEST_MAIN(TestRigControl)
void TestRigControl::serialPortIsChosenInTheSetupDialog()
{
    QTemporaryDir dir;
    QString problem;
    // Returns null on failure and puts the reason in `problem`, which is printed by the next
    // check.
    const auto line = VirtualSerialLine::create(dir.filePath("host"), &problem);
    QVERIFY2(line, qPrintable(problem));
    Rig rig;
    ControlClient control(rig.control.port());
    const QString device = line->simulatorEnd();
    QCOMPARE(control.request({{"cmd", "serial_port"}, {"device", device}}).value("ok"), true);
    // The command opens the link at once rather than only storing the device name.
    QVERIFY(rig.sim.window->serialLink().isOpen());
    // The dialog's next "OK" keeps the port the rig chose.
    QCOMPARE(rig.sim.window->frmSetup().serialPortName(), device);
}

#include "tst_rigcontrol.moc"
