/*
 * Builds the window icon from PNG resources, one per square size from 16 to 256 pixels.
 */
#include "windowicon.h"

QIcon vorlakWindowIcon()
{
    QIcon icon;
    // Each size fills both %1 placeholders, so every image gets its own path.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/vorlak.png").arg(size),
                     QSize(size, size));
    return icon;
}
