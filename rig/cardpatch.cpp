#include "cardpatch.h"

#include <QByteArray>

QJsonObject CardPatch::toJson(const QRect &area, const QImage &pixels)
{
    const QImage straight = pixels.convertToFormat(QImage::Format_RGBA8888);
    // Four bytes a pixel keep every row aligned: the rows follow one another without padding.
    const QByteArray rgba(reinterpret_cast<const char *>(straight.constBits()),
                          straight.sizeInBytes());
    return {{QStringLiteral("x"), area.x()},
            {QStringLiteral("y"), area.y()},
            {QStringLiteral("width"), straight.width()},
            {QStringLiteral("height"), straight.height()},
            {QStringLiteral("rgba"), QString::fromLatin1(rgba.toBase64())}};
}
