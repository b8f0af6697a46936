// Writes the parts of the README and the man page that the program's own tables define: the
// options (the table of options), the exit statuses, and the control commands' names (the
// command table). Each part sits between two marker lines; the text between them is replaced.
//
//   docgen SOURCE_DIR          rewrites README.md and packaging/vorlak.1.in
//   docgen --check SOURCE_DIR  changes nothing; exit 1 naming each file that is out of step

#include "commandlineoptions.h"
#include "controlcommands.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <map>

namespace
{

QString manEscaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\e"))
        .replace(QLatin1Char('-'), QLatin1String("\\-"));
}

// The README's table: a heading row per group, then one row per option.
QString readmeOptions()
{
    QStringList rows{"| Option | Meaning |", "|---|---|", "| **Basics** | |",
                     "| `--help` | the options, in this table's order |",
                     "| `--version` | the program's version |"};
    QString group = QStringLiteral("Basics");
    for (const CommandLineOption *row = CommandLineOptions::begin();
         row != CommandLineOptions::end(); ++row) {
        if (group != QLatin1String(row->group)) {
            group = QLatin1String(row->group);
            rows.append(QStringLiteral("| **%1** | |").arg(group));
        }
        QString option = QStringLiteral("--") + QLatin1String(row->name);
        if (row->valueName)
            option += QLatin1Char(' ') + QLatin1String(row->valueName);
        QString meaning = QString::fromUtf8(row->description);
        if (row->details)
            meaning += QLatin1Char(' ') + QString::fromUtf8(row->details);
        // Markdown would take "<job number>" for a tag and a bare "|" for a column.
        meaning.replace(QLatin1Char('|'), QLatin1String("\\|"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        rows.append(QStringLiteral("| `%1` | %2 |").arg(option, meaning));
    }
    return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString manOptions()
{
    QString out =
        QStringLiteral(".TP\n.B \\-\\-help\nPrints the options and exits.\n"
                       ".TP\n.B \\-\\-version\nPrints the program's version and exits.\n");
    QString group;
    for (const CommandLineOption *row = CommandLineOptions::begin();
         row != CommandLineOptions::end(); ++row) {
        if (group != QLatin1String(row->group)) {
            group = QLatin1String(row->group);
            out += QStringLiteral(".SS %1\n").arg(group);
        }
        const QString name = manEscaped(QStringLiteral("--") + QLatin1String(row->name));
        out += row->valueName ? QStringLiteral(".TP\n.BI %1 \" %2\"\n").arg(name, row->valueName)
                              : QStringLiteral(".TP\n.B %1\n").arg(name);
        out += manEscaped(QString::fromUtf8(row->description)) + QLatin1Char('\n');
        if (row->details)
            out += manEscaped(QString::fromUtf8(row->details)) + QLatin1Char('\n');
    }
    return out;
}

QString readmeExitStatuses()
{
    QStringList rows{"| Status | When |", "|---|---|"};
    for (const ExitStatus &status : CommandLineOptions::exitStatuses())
        rows.append(QStringLiteral("| %1 | %2 |").arg(status.code).arg(status.meaning));
    return rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString manExitStatuses()
{
    QString out;
    for (const ExitStatus &status : CommandLineOptions::exitStatuses())
        out += QStringLiteral(".TP\n.B %1\n%2\n").arg(status.code).arg(manEscaped(status.meaning));
    return out;
}

QString manCommands()
{
    QStringList names = ControlCommands::names();
    for (QString &name : names)
        name = QStringLiteral(".BR %1 ,").arg(name);
    names.last().chop(2);
    names.last() += QLatin1String(" .");
    return names.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Replaces what stands between the marker lines "<begin> NAME" and "<end> NAME"; false when a
// marker is missing.
bool replacePart(QString &text, const QString &begin, const QString &end, const QString &name,
                 const QString &part)
{
    const QString open = begin + name + QLatin1Char('\n');
    const qsizetype from = text.indexOf(open);
    const qsizetype to = text.indexOf(end + name, from);
    if (from < 0 || to < 0)
        return false;
    text.replace(from + open.size(), to - from - open.size(), part);
    return true;
}

// Brings one file in step (or, checking, tells whether it is); its problem or an empty text.
QString bringInStep(const QString &path, const QString &begin, const QString &end,
                    const std::map<QString, QString> &parts, bool check)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(": ") + file.errorString();
    const QString before = QString::fromUtf8(file.readAll());
    file.close();
    QString after = before;
    for (const auto &[name, part] : parts) {
        if (!replacePart(after, begin, end, name, part))
            return QStringLiteral("%1: no marker lines for %2").arg(path, name);
    }
    if (after == before)
        return {};
    if (check)
        return path + QStringLiteral(" is out of step with the program's tables: run "
                                     "build/tools/docgen/docgen .");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(after.toUtf8()) < 0)
        return path + QStringLiteral(": ") + file.errorString();
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool check = arguments.removeAll(QStringLiteral("--check")) > 0;
    if (arguments.size() != 1) {
        std::fputs("usage: docgen [--check] SOURCE_DIR\n", stderr);
        return 2;
    }
    const QString root = arguments.first() + QLatin1Char('/');
    const QString problems[] = {
        bringInStep(root + QStringLiteral("README.md"), QStringLiteral("<!-- generated: "),
                    QStringLiteral("<!-- end of generated: "),
                    {{QStringLiteral("options -->"), readmeOptions()},
                     {QStringLiteral("exit statuses -->"), readmeExitStatuses()}},
                    check),
        bringInStep(root + QStringLiteral("packaging/vorlak.1.in"),
                    QStringLiteral(".\\\" generated: "), QStringLiteral(".\\\" end of generated: "),
                    {{QStringLiteral("options"), manOptions()},
                     {QStringLiteral("exit statuses"), manExitStatuses()},
                     {QStringLiteral("commands"), manCommands()}},
                    check),
    };
    int status = 0;
    for (const QString &problem : problems) {
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "docgen: %s\n", qPrintable(problem));
            status = 1;
        }
    }
    return status;
}
