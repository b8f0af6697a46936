// The table of options is the one source: every option in it is described in the README and in
// the man page. (The program's refusals of bad values are tested in tst_unattended.)

#include "commandlineoptions.h"

#include <QFile>
#include <QTest>

class TestCommandLineOptions : public QObject
{
    Q_OBJECT
private slots:
    void everyOptionIsDocumented();
};

namespace
{
QString fileText(const char *relativePath)
{
    QFile file(QStringLiteral(VORLAK_SOURCE_DIR "/") + QLatin1String(relativePath));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

void TestCommandLineOptions::everyOptionIsDocumented()
{
    const QString readme = fileText("README.md");
    const QString manPage = fileText("packaging/vorlak.1.in");
    for (const CommandLineOption *row = CommandLineOptions::begin();
         row != CommandLineOptions::end(); ++row) {
        const QString name = QLatin1String(row->name);
        QVERIFY2(readme.contains("| `--" + name), row->name);
        QVERIFY2(manPage.contains("\\-\\-" + QString(name).replace('-', "\\-")), row->name);
    }
}

QTEST_GUILESS_MAIN(TestCommandLineOptions)
#include "tst_commandlineoptions.moc"
