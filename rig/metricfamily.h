#pragma once

#include "histogram.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>
#include <vector>

// One metric as a scrape shows it: its name, type and help, and its samples (one per label set)
// or its histogram. Both the Prometheus text and the control port's JSON are written from it.
struct MetricFamily {
    using Labels = QList<QPair<QByteArray, QByteArray>>;
    struct Sample {
        Labels labels;
        double value = 0;
    };
    enum class Type { Counter, Gauge, Histogram };

    QByteArray name;
    Type type = Type::Counter;
    QByteArray help;
    std::vector<Sample> samples;
    std::optional<Histogram> histogram; // Type::Histogram only
};
