#pragma once

#include "metricfamily.h"

#include <QByteArray>
#include <QJsonObject>

#include <vector>

// The two forms the counters are read in.
namespace MetricsFormat
{
// Prometheus' text exposition format 0.0.4, for GET /metrics.
inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";
QByteArray prometheusText(const std::vector<MetricFamily> &families);
// {"NAME": {"type": "counter", "help": ..., "samples": [{"labels": {...}, "value": N}]}}; a
// histogram has "buckets" ([{"le": "0.001", "count": N}, ...], cumulative, "+Inf" last), "sum"
// and "count" instead of "samples".
QJsonObject json(const std::vector<MetricFamily> &families);
} // namespace MetricsFormat
