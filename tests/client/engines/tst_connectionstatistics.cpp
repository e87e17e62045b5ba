/*
 * Checks the conversions between byte counts and size texts. sizeText and trafficText render a
 * count with a binary unit and one decimal. parseSize and fromTexts read texts shaped as number,
 * blank, unit back into bytes. The parse tests also watch the log: a text without a readable unit
 * must raise a critical parse-error line naming the text, while a number that cannot be read only
 * yields zero.
 */
#include "connectionstatistics.h"
#include "logcapture.h"

#include <QtTest>

// Byte counts as the user reads them, and the counter texts of the WireGuard
// tunnel program read back into bytes.
class TestConnectionStatistics : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void trafficTextOfNothingIsZero();
    void parseSize_data();
    void parseSize();
    void fromTextsReadsBothCounters();
};

void TestConnectionStatistics::sizeText_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<bool>("withUnit");
    QTest::addColumn<QString>("text");

    QTest::newRow("bytes") << quint64(1023) << true << "1023B";
    QTest::newRow("one KiB") << quint64(1024) << true << "1.0KiB";
    QTest::newRow("one and a half KiB") << quint64(1536) << true << "1.5KiB";
    // One below 1 MiB: the expected text stays in KiB, even though 1048575 / 1024 = 1023.999
    // rounds to 1024.0 at one decimal.
    QTest::newRow("rounded up to the next unit's count") << quint64(1048575) << true << "1024.0KiB";
    QTest::newRow("MiB") << quint64(5 * 1048576 + 524288) << true << "5.5MiB";
    QTest::newRow("GiB") << (quint64(3) << 30) << true << "3.0GiB";
    QTest::newRow("TiB") << (quint64(1) << 40) << true << "1.0TiB";
    QTest::newRow("beyond TiB stays TiB") << (quint64(2048) << 40) << true << "2048.0TiB";
    QTest::newRow("without unit") << quint64(1536) << false << "1.5";
    QTest::newRow("zero bytes") << quint64(0) << true << "0B";
}

void TestConnectionStatistics::sizeText()
{
    QFETCH(quint64, bytes);
    QFETCH(bool, withUnit);
    QFETCH(QString, text);
    QCOMPARE(ConnectionStatistics::sizeText(bytes, withUnit), text);
}

void TestConnectionStatistics::trafficTextOfNothingIsZero()
{
    // sizeText(0, true) gives "0B", but the traffic text of zero carries no unit; 1536 still comes
    // out in the sizeText form with its unit.
    QCOMPARE(ConnectionStatistics::trafficText(0), QStringLiteral("0"));
    QCOMPARE(ConnectionStatistics::trafficText(1536), QStringLiteral("1.5KiB"));
}

void TestConnectionStatistics::parseSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<bool>("parseError");

    QTest::newRow("bytes") << "100 B" << quint64(100) << false;
    QTest::newRow("exact fraction") << "1.5 KiB" << quint64(1536) << false;
    QTest::newRow("MiB") << "0.25 MiB" << quint64(262144) << false;
    QTest::newRow("beyond 32 bits") << "2 GiB" << quint64(2147483648) << false;
    QTest::newRow("TiB") << "1 TiB" << quint64(1099511627776) << false;
    // 1.1 is held as the 32-bit float 1.10000002384185791015625.
    QTest::newRow("1.1 KiB") << "1.1 KiB" << quint64(1126) << false;
    // Traced through that float, 1.10000002384185791015625 × 1073741824 = 1181116032 exactly,
    // whereas decimal 1.1 would give 1181116006.
    QTest::newRow("1.1 GiB, float and not decimal") << "1.1 GiB" << quint64(1181116032) << false;
    // A known unit with an unreadable number yields 0 without the parse-error line; only a missing
    // or unknown unit logs it.
    QTest::newRow("unreadable number") << "lots B" << quint64(0) << false;
    QTest::newRow("no unit") << "12" << quint64(0) << true;
    QTest::newRow("no blank before the unit") << "1.5KiB" << quint64(0) << true;
    QTest::newRow("unit is case-sensitive") << "1 kib" << quint64(0) << true;
}

void TestConnectionStatistics::parseSize()
{
    QFETCH(QString, text);
    QFETCH(quint64, bytes);
    QFETCH(bool, parseError);

    LogCapture log;
    // The capture must exist before the call so that the critical line the call may emit is
    // recorded.
    QCOMPARE(ConnectionStatistics::parseSize(text), bytes);
    QCOMPARE(log.has(QStringLiteral("critical"), QStringLiteral("ConnectionStatistics: Parse error, ") + text),
             parseError);
}

void TestConnectionStatistics::fromTextsReadsBothCounters()
{
    const ConnectionStatistics statistics =
        ConnectionStatistics::fromTexts(QStringLiteral("2 GiB"), QStringLiteral("1.5 KiB"));
    QCOMPARE(statistics.received, quint64(2147483648));
    QCOMPARE(statistics.sent, quint64(1536));
}

QTEST_GUILESS_MAIN(TestConnectionStatistics)
#include "tst_connectionstatistics.moc"
