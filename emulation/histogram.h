#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A Prometheus-style histogram with fixed upper bounds: observing a value costs a short scan of
// the bounds and three additions, so it may sit in the machine's hottest path.
class Histogram
{
public:
    static constexpr std::size_t kMaxBounds = 16;

    // Upper bounds in ascending order (at most kMaxBounds); "+Inf" is implied.
    Histogram(std::initializer_list<double> bounds);

    void observe(double value)
    {
        std::size_t bucket = 0;
        while (bucket < m_boundCount && value > m_bounds[bucket])
            ++bucket;
        ++m_counts[bucket];
        m_sum += value;
    }

    std::size_t boundCount() const { return m_boundCount; }
    double bound(std::size_t index) const { return m_bounds[index]; }
    // Observations not above bound(index); index == boundCount() counts them all.
    std::uint64_t cumulativeCount(std::size_t index) const;
    std::uint64_t count() const { return cumulativeCount(m_boundCount); }
    double sum() const { return m_sum; }

private:
    std::array<double, kMaxBounds> m_bounds{};
    std::size_t m_boundCount = 0;
    // Per bucket, not cumulative: the last one holds what lies above every bound.
    std::array<std::uint64_t, kMaxBounds + 1> m_counts{};
    double m_sum = 0;
};
