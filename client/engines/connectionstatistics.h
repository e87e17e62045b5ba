#pragma once

#include <QString>

// The tunnel's traffic totals as the VPN program reports them, and the texts
// the user sees for byte counts.
struct ConnectionStatistics
{
    quint64 received = 0;
    quint64 sent = 0;

    // "1.5KiB": one decimal and a binary unit from KiB up, no blank before the unit.
    static QString sizeText(quint64 bytes, bool withUnit = true);
    // As sizeText, but "0" for nothing at all.
    static QString trafficText(quint64 bytes);
    // Reads "1.5 KiB" (blank before the unit) back into bytes. The number is
    // held as a 32-bit float, so "1.1 GiB" gives the product of the float
    // nearest to 1.1. A text without a known unit gives 0 and a critical line.
    static quint64 parseSize(const QString &text);
    static ConnectionStatistics fromTexts(const QString &receivedText, const QString &sentText);
};
