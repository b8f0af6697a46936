#include "commandlineoptions.h"
#include "eventdispatcherchoice.h"
#include "frmvorlak.h"
#include "platformchoice.h"
#include "rigstartup.h"
#include "terminationsignals.h"
#include "vorlakapplication.h"
#include "windowicon.h"

#include <QCommandLineParser>
#include <QScopeGuard>
#include <QStatusBar>

#include <cstdio>

namespace
{

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorlak"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORLAK_VERSION_STRING));
}

} // namespace

int main(int argc, char **argv)
{
    // --help and --version print their text and nothing else, in English: no platform, no
    // translations, no notices.
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        QCommandLineParser parser;
        CommandLineOptions::declare(parser);
        parser.process(app);
        return 0;
    }
    const bool offscreen = chooseOffscreenPlatform(argc, argv);
    const bool dispatcherChosenHere = preferQtEventDispatcher(offscreen);
    if (offscreen)
        leaveOutOffscreenNotices();
    VorlakApplication app(argc, argv);
    if (dispatcherChosenHere)
        qunsetenv("QT_NO_GLIB");
    nameTheProgram();
    QApplication::setWindowIcon(vorlakWindowIcon()); // for windows without a parent

    QCommandLineParser parser;
    CommandLineOptions::declare(parser);
    parser.process(app);
    StartOptions options;
    QString problem;
    if (!CommandLineOptions::read(parser, options, &problem)) {
        std::fprintf(stderr, "vorlak: %s\n", qPrintable(problem));
        return 2;
    }
    RigStartup rig(options);
    if (!rig.makeSerialLine(options.program))
        return 2;

    app.setQuitOnLastWindowClosed(false);
    options.program.errors = &app.errorReporter();
    TfrmVorlak window(options.program);
    const auto closeRigFirst = qScopeGuard([&rig] { rig.closeAll(); });
    // A close that could not write the settings ends with 1; with a window, once the operator
    // has seen the error box.
    QObject::connect(
        &window, &TfrmVorlak::closed, &app,
        [&app, &window] {
            const int status = window.settingsWriteFailed() ? 1 : 0;
            app.errorReporter().whenNoBoxOpen([status] { QCoreApplication::exit(status); });
        },
        Qt::QueuedConnection);
    // A service manager's stop and Ctrl-C close the window as the operator would.
    TerminationSignals terminationSignals;
    if (!terminationSignals.isActive())
        std::fprintf(stderr, "vorlak: SIGTERM and SIGINT end the program without its close: %s\n",
                     qPrintable(terminationSignals.errorString()));
    QObject::connect(&terminationSignals, &TerminationSignals::closeRequested, &window,
                     [&window] { window.close(); });
    // Off screen nobody sees the status bar, whose panel 1 changes at every poll: its texts
    // stay exact (the rig reads them), its pictures are not drawn.
    if (offscreen)
        window.statusBar()->setUpdatesEnabled(false);

    if (!rig.openRecorders(window) || !rig.openTap(window))
        return 2;
    window.show(); // opens the machine port
    if (!rig.tapDescription().isEmpty())
        window.showTap(rig.tapDescription());
    if (!rig.openFronts(window, [&window] { window.close(); }))
        return 2;
    return app.exec();
}
