/*
 * Copies the bounds once and adds per-bucket counts into cumulative figures on demand.
 */
#include "histogram.h"

#include <algorithm>
#include <cassert>

Histogram::Histogram(std::initializer_list<double> bounds)
    : m_boundCount(std::min(bounds.size(), kMaxBounds))
{
    assert(bounds.size() <= kMaxBounds && std::is_sorted(bounds.begin(), bounds.end()));
    std::copy_n(bounds.begin(), m_boundCount, m_bounds.begin());
}

std::uint64_t Histogram::cumulativeCount(std::size_t index) const
{
    std::uint64_t total = 0;
    // With bounds {1, 5} and counts {2, 3, 1}, index 1 gives 5; any index from boundCount on gives
    // all 6.
    for (std::size_t bucket = 0; bucket <= index && bucket <= m_boundCount; ++bucket)
        total += m_counts[bucket];
    return total;
}
