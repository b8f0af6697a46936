#include "cardcomparison.h"

#include <QJsonValue>

#include <algorithm>
#include <cstdlib>

namespace
{

int channelDelta(QRgb a, QRgb b)
{
    if (qAlpha(a) == 0 && qAlpha(b) == 0)
        return 0;
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// The pixel over white, faded to a third of its contrast: never pure red.
QRgb dimmed(QRgb pixel)
{
    const int alpha = qAlpha(pixel);
    auto fade = [alpha](int channel) {
        const int overWhite = (channel * alpha + 255 * (255 - alpha)) / 255;
        return 170 + overWhite / 3;
    };
    return qRgb(fade(qRed(pixel)), fade(qGreen(pixel)), fade(qBlue(pixel)));
}

} // namespace

CardComparison::CardComparison(const QImage &actual, const QImage &expected, double tolerance,
                               int threshold)
    : m_tolerance(tolerance)
{
    Q_ASSERT(sameSize(actual, expected));
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    m_diff = QImage(a.size(), QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        auto *rowDiff = reinterpret_cast<QRgb *>(m_diff.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int delta = channelDelta(rowA[x], rowB[x]);
            m_maxDelta = std::max(m_maxDelta, delta);
            const bool differs = delta > threshold;
            rowDiff[x] = differs ? kDifferent : dimmed(rowA[x]);
            if (differs) {
                ++m_differing;
                m_box |= QRect(x, y, 1, 1);
            }
        }
    }
    const qint64 pixels = qint64(a.width()) * a.height();
    m_ratio = pixels > 0 ? double(m_differing) / double(pixels) : 0.0;
}

QJsonObject CardComparison::toJson() const
{
    const QJsonValue box = m_box.isNull() ? QJsonValue()
                                          : QJsonObject{{QStringLiteral("x"), m_box.x()},
                                                        {QStringLiteral("y"), m_box.y()},
                                                        {QStringLiteral("width"), m_box.width()},
                                                        {QStringLiteral("height"), m_box.height()}};
    return {{QStringLiteral("equal"), equal()},
            {QStringLiteral("differing_pixels"), m_differing},
            {QStringLiteral("ratio"), m_ratio},
            {QStringLiteral("max_channel_delta"), m_maxDelta},
            {QStringLiteral("box"), box}};
}
