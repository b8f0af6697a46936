#pragma once

#include <QImage>
#include <QJsonObject>
#include <QRect>

// Compares a card picture with an expected one, pixel by pixel, the way snapshot tests do: a
// pixel differs when one of its channels (alpha included) differs by more than `threshold`
// (0 to 255); the pictures count as equal when the share of differing pixels is at most
// `tolerance` (0 to 1). Two fully transparent pixels are equal whatever colour they keep.
class CardComparison
{
public:
    // Both pictures must have the same size (see sameSize()).
    CardComparison(const QImage &actual, const QImage &expected, double tolerance = 0,
                   int threshold = 0);

    static bool sameSize(const QImage &actual, const QImage &expected)
    {
        return actual.size() == expected.size();
    }

    bool equal() const { return m_ratio <= m_tolerance; }
    qint64 differingPixels() const { return m_differing; }
    double ratio() const { return m_ratio; }
    int maxChannelDelta() const { return m_maxDelta; }
    // The smallest rectangle holding every differing pixel; null when none differs.
    QRect differenceBox() const { return m_box; }
    // The actual card dimmed toward white, opaque, with every differing pixel pure red: a pixel
    // is red exactly when it differs.
    QImage diffPicture() const { return m_diff; }

    // equal, differing_pixels, ratio, max_channel_delta, box (x, y, width, height, or null).
    QJsonObject toJson() const;

    static constexpr QRgb kDifferent = 0xFFFF0000;

private:
    double m_tolerance = 0;
    qint64 m_differing = 0;
    double m_ratio = 0;
    int m_maxDelta = 0;
    QRect m_box;
    QImage m_diff;
};
