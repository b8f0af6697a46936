#include "cardpatch.h"

QByteArray CardPatch::toJson(const QRect &area, const QImage &pixels)
{
    const QImage straight = pixels.convertToFormat(QImage::Format_RGBA8888);
    // Four bytes a pixel keep every row aligned: the rows follow one another without padding.
    const QByteArray rgba = QByteArray::fromRawData(
        reinterpret_cast<const char *>(straight.constBits()), straight.sizeInBytes());
    return "{\"x\":" + QByteArray::number(area.x()) + ",\"y\":" + QByteArray::number(area.y()) +
           ",\"width\":" + QByteArray::number(straight.width()) +
           ",\"height\":" + QByteArray::number(straight.height()) + ",\"rgba\":\"" +
           rgba.toBase64() + "\"}";
}
