/*
 * Reads a golden PNG through the export folder's checked opening and measures it against the card
 * with CardComparison. Only when some pixel differs does it write the diff picture, through the
 * same folder. Every failure, from opening to encoding, is thrown as VorlakError.
 */
#include "goldencard.h"

#include "cardcomparison.h"
#include "exportfolder.h"
#include "vorlakerror.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonValue>

QImage GoldenCard::readExpected(const QString &path, QString *resolved) const
{
    const std::unique_ptr<QFile> file = m_folder.openForReading(path, resolved);
    // The reader is told the file is PNG; a file it cannot decode surfaces as the reader's error
    // text.
    QImageReader reader(file.get(), "png");
    QImage picture;
    if (!reader.read(&picture))
        throw VorlakError(
            QStringLiteral("%1: not a PNG picture (%2)").arg(path, reader.errorString()));
    return picture;
}

QJsonObject GoldenCard::compare(const QImage &card, const QString &expectedPath, double tolerance,
                                int threshold) const
{
    QString resolved;
    const QImage expected = readExpected(expectedPath, &resolved);
    if (!CardComparison::sameSize(card, expected))
        throw VorlakError(QStringLiteral("compare_card: the card is %1 x %2 px, %3 is %4 x %5 px")
                              .arg(card.width())
                              .arg(card.height())
                              .arg(expectedPath)
                              .arg(expected.width())
                              .arg(expected.height()));
    const CardComparison comparison(card, expected, tolerance, threshold);
    QJsonObject reply = comparison.toJson();
    reply.insert(QStringLiteral("expected"), resolved);
    // Null until a diff is written, so an identical picture replies with "diff": null.
    reply.insert(QStringLiteral("diff"), QJsonValue());
    if (comparison.differingPixels() == 0)
        return reply;
    // Case-insensitive: "golden/visa.PNG" also gives "golden/visa.diff.png", and a name without
    // the suffix just gets ".diff.png" added.
    QString diffPath = expectedPath;
    if (diffPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        diffPath.chop(4);
    diffPath += QLatin1String(".diff.png");
    QString written;
    const std::unique_ptr<QFile> file = m_folder.openForWriting(diffPath, &written);
    QImageWriter writer(file.get(), "png");
    // Flushing makes a write error show here, before the file is closed when its pointer goes out
    // of scope.
    if (!writer.write(comparison.diffPicture()) || !file->flush())
        throw VorlakError(QStringLiteral("%1: %2").arg(diffPath, writer.errorString()));
    reply.insert(QStringLiteral("diff"), written);
    return reply;
}
