/*
 * Writes a list of MetricFamily values in two forms: Prometheus text exposition and a JSON object
 * keyed by family name. Both forms walk the families in the same way and share typeName and number
 * for types and values. The text form also escapes help and label values. A histogram family is
 * written as cumulative buckets, from its first bound to +Inf, followed by its sum and count.
 */
#include "metricsformat.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>

namespace
{

const char *typeName(MetricFamily::Type type)
{
    switch (type) {
    case MetricFamily::Type::Counter:
        return "counter";
    case MetricFamily::Type::Gauge:
        return "gauge";
    case MetricFamily::Type::Histogram:
        return "histogram";
    }
    // Reached only for a value outside the enum's three cases.
    return "untyped";
}

// The shortest text that reads back as the same double; integers without a fraction.
QByteArray number(double value)
{
    // Infinities and NaN are spelled the way Prometheus reads them, not as to_chars would write
    // them.
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value))
        return "NaN";
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 3 becomes "3" and 0.25 becomes "0.25".
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return QByteArray(text, end - text);
}

QByteArray escaped(QByteArray text, bool labelValue)
{
    // Backslashes are doubled first, so the backslashes added for newlines and quotes are not
    // doubled again. Quotes are escaped only in label values.
    text.replace('\\', "\\\\").replace('\n', "\\n");
    if (labelValue)
        text.replace('"', "\\\"");
    return text;
}

QByteArray labelText(const MetricFamily::Labels &labels)
{
    // With no labels, a sample is written as name, blank and value.
    if (labels.isEmpty())
        return {};
    QByteArray text = "{";
    for (const auto &[name, value] : labels) {
        // text stays "{" until the first label is added, so commas fall only between labels:
        // [(a,1),(b,2)] gives {a="1",b="2"}. Label names are not escaped.
        if (text.size() > 1)
            text += ',';
        text += name + "=\"" + escaped(value, true) + '"';
    }
    return text + '}';
}

QJsonObject labelObject(const MetricFamily::Labels &labels)
{
    QJsonObject object;
    for (const auto &[name, value] : labels)
        object.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return object;
}

} // namespace

QByteArray MetricsFormat::prometheusText(const std::vector<MetricFamily> &families)
{
    QByteArray out;
    for (const MetricFamily &family : families) {
        out += "# HELP " + family.name + ' ' + escaped(family.help, false) + '\n';
        out += "# TYPE " + family.name + ' ' + typeName(family.type) + '\n';
        for (const MetricFamily::Sample &sample : family.samples)
            out += family.name + labelText(sample.labels) + ' ' + number(sample.value) + '\n';
        if (!family.histogram)
            continue;
        const Histogram &histogram = *family.histogram;
        // There are boundCount()+1 rows; the last one, where i equals boundCount(), is the +Inf
        // bucket.
        for (std::size_t i = 0; i <= histogram.boundCount(); ++i) {
            const QByteArray bound =
                i < histogram.boundCount() ? number(histogram.bound(i)) : QByteArray("+Inf");
            out += family.name + "_bucket{le=\"" + bound + "\"} " +
                   QByteArray::number(histogram.cumulativeCount(i)) + '\n';
        }
        out += family.name + "_sum " + number(histogram.sum()) + '\n';
        out += family.name + "_count " + QByteArray::number(histogram.count()) + '\n';
    }
    return out;
}

QJsonObject MetricsFormat::json(const std::vector<MetricFamily> &families)
{
    QJsonObject out;
    for (const MetricFamily &family : families) {
        QJsonObject entry{{QStringLiteral("type"), QString::fromLatin1(typeName(family.type))},
                          {QStringLiteral("help"), QString::fromUtf8(family.help)}};
        // A histogram family writes only its buckets, sum and count here; its samples vector is
        // not read.
        if (family.histogram) {
            const Histogram &histogram = *family.histogram;
            QJsonArray buckets;
            for (std::size_t i = 0; i <= histogram.boundCount(); ++i) {
                buckets.append(QJsonObject{
                    {QStringLiteral("le"),
                     QString::fromLatin1(i < histogram.boundCount() ? number(histogram.bound(i))
                                                                    : QByteArray("+Inf"))},
                    {QStringLiteral("count"), double(histogram.cumulativeCount(i))}});
            }
            entry.insert(QStringLiteral("buckets"), buckets);
            entry.insert(QStringLiteral("sum"), histogram.sum());
            entry.insert(QStringLiteral("count"), double(histogram.count()));
        } else {
            QJsonArray samples;
            for (const MetricFamily::Sample &sample : family.samples)
                samples.append(QJsonObject{{QStringLiteral("labels"), labelObject(sample.labels)},
                                           {QStringLiteral("value"), sample.value}});
            entry.insert(QStringLiteral("samples"), samples);
        }
        // Families are keyed by name, so a later family with the same name replaces an earlier
        // one.
        out.insert(QString::fromUtf8(family.name), entry);
    }
    return out;
}
