/*
 * Turns byte counts into short texts with binary units and reads such texts back. fromTexts parses
 * the received and sent texts into one statistics record. A text that cannot be parsed becomes 0
 * bytes and not an error.
 */
#include "connectionstatistics.h"

#include <QDebug>
#include <QObject>

#include <cmath>
#include <limits>

namespace {

// Binary unit sizes: 1024, 1024², 1024³ and 1024⁴ bytes.
constexpr quint64 kibi = Q_UINT64_C(1) << 10;
constexpr quint64 mebi = Q_UINT64_C(1) << 20;
constexpr quint64 gibi = Q_UINT64_C(1) << 30;
constexpr quint64 tebi = Q_UINT64_C(1) << 40;

QString oneDecimal(quint64 bytes, quint64 unit)
{
    return QString::number(double(bytes) / double(unit), 'f', 1);
}

quint64 toByteCount(float value)
{
    // A negative, non-finite or oversized value has no byte count.
    if (!(value >= 0.0f) || !std::isfinite(value))
        return 0;
    // 2^64 and above cannot be held by quint64, so the count is capped at its maximum.
    if (value >= 18446744073709551616.0f)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(value);
}

} // namespace

QString ConnectionStatistics::sizeText(quint64 bytes, bool withUnit)
{
    // With withUnit false only the number is returned, as in "2.9" for 3,000,000 bytes.
    const auto unit = [withUnit](const char *text) { return withUnit ? QObject::tr(text) : QString(); };
    // Below 1024 the count is shown whole, "1023B". From there each band divides by its unit:
    // 3,000,000 / 1,048,576 ≈ 2.86 gives "2.9MiB". Anything from 1 TiB up stays in TiB.
    if (bytes < kibi)
        return QString::number(bytes) + unit(QT_TRANSLATE_NOOP("QObject", "B"));
    if (bytes < mebi)
        return oneDecimal(bytes, kibi) + unit(QT_TRANSLATE_NOOP("QObject", "KiB"));
    if (bytes < gibi)
        return oneDecimal(bytes, mebi) + unit(QT_TRANSLATE_NOOP("QObject", "MiB"));
    if (bytes < tebi)
        return oneDecimal(bytes, gibi) + unit(QT_TRANSLATE_NOOP("QObject", "GiB"));
    return oneDecimal(bytes, tebi) + unit(QT_TRANSLATE_NOOP("QObject", "TiB"));
}

QString ConnectionStatistics::trafficText(quint64 bytes)
{
    // Nothing at all shows as "0" and not "0B".
    if (bytes == 0)
        return QStringLiteral("0");
    return sizeText(bytes, true);
}

quint64 ConnectionStatistics::parseSize(const QString &text)
{
    struct Unit
    {
        const char *ending;
        quint64 factor;
    };
    // " B" is tested first. Its leading blank stops it from matching the "iB" ending of the larger
    // units.
    static const Unit units[] = {{" B", 1}, {" KiB", kibi}, {" MiB", mebi}, {" GiB", gibi}, {" TiB", tebi}};

    for (const Unit &unit : units) {
        const QString ending = QLatin1String(unit.ending);
        if (!text.endsWith(ending))
            continue;
        QString number = text;
        // "1.5 KiB" leaves "1.5", which becomes 1.5 × 1024 = 1536 bytes. A number that does not
        // parse reads as 0 and gives 0.
        number.remove(ending);
        const float value = number.toFloat();
        return toByteCount(value * static_cast<float>(unit.factor));
    }
    qCritical().noquote() << QStringLiteral("ConnectionStatistics: Parse error, %1").arg(text);
    return 0;
}

ConnectionStatistics ConnectionStatistics::fromTexts(const QString &receivedText, const QString &sentText)
{
    ConnectionStatistics statistics;
    statistics.received = parseSize(receivedText);
    statistics.sent = parseSize(sentText);
    return statistics;
}
