#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>

class ExportFolder;

// Compares the card picture with a golden PNG in the export folder and, when pixels differ,
// writes the diff picture beside it (golden/visa.png gives golden/visa.diff.png). Nothing
// outside the export folder is read or written.
class GoldenCard
{
public:
    explicit GoldenCard(const ExportFolder &folder) : m_folder(folder) {}

    // The comparison's figures, "expected" (the file read) and "diff" (the file written, or
    // null). Throws VorlakError when the golden picture cannot be read, is no PNG, or has
    // another size than the card.
    QJsonObject compare(const QImage &card, const QString &expectedPath, double tolerance,
                        int threshold) const;

private:
    QImage readExpected(const QString &path, QString *resolved) const;

    const ExportFolder &m_folder;
};
