/*
 * Checks how Utils::countryFlagSource turns a country code into a flag image URL, and that the
 * resources hold a usable flag for the two-letter codes in Countries::table(). The data-driven
 * case runs each code through countryFlagSource while a LogCapture records the warnings, then
 * compares both the URL and the exact warning list. The other case loads each flag with QImage and
 * accepts it only if it has the same pixel size as the unknown flag.
 */
#include "countries.h"
#include "logcapture.h"
#include "utils.h"

#include <QDir>
#include <QImage>
#include <QtTest>

namespace {

// Plain resource path, the form QImage loads; unknownFlag below carries the qrc: scheme because
// that is the form countryFlagSource returns.
const QString flagFolder = QStringLiteral(":/resources/icons/flags");
const QString unknownFlag = QStringLiteral("qrc:/resources/icons/flags/unknown.png");

} // namespace

class TestCountryFlags : public QObject
{
    Q_OBJECT

private slots:
    void flagSource_data();
    void flagSource();
    void everyCountryHasAFlag();
};

void TestCountryFlags::flagSource_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("warnings");

    // The file name is the lower-cased code, so "DE" gives de.png.
    QTest::newRow("upper case") << "DE" << "qrc:/resources/icons/flags/de.png" << QStringList();
    QTest::newRow("lower case") << "us" << "qrc:/resources/icons/flags/us.png" << QStringList();
    // Section markers and the empty code fall back to the unknown flag without any warning, unlike
    // an unlisted code.
    QTest::newRow("favourites section") << "*1" << unknownFlag << QStringList();
    QTest::newRow("recent section") << "*2" << unknownFlag << QStringList();
    QTest::newRow("no country") << "" << unknownFlag << QStringList();
    QTest::newRow("unlisted code")
        << "zz" << unknownFlag
        << QStringList{"Utils: Resource for country 'zz' does not exist"};
    // The warning quotes the code as given, not lower-cased.
    QTest::newRow("unlisted code keeps its case")
        << "ZZ" << unknownFlag
        << QStringList{"Utils: Resource for country 'ZZ' does not exist"};
}

void TestCountryFlags::flagSource()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QFETCH(QStringList, warnings);

    // Swallow keeps the captured messages out of the test output; since the whole list is
    // compared, any extra warning also fails the row.
    const LogCapture recorder(LogCapture::Swallow);
    QCOMPARE(Utils::countryFlagSource(code), source);
    QCOMPARE(recorder.messages(QtWarningMsg), warnings);
}

void TestCountryFlags::everyCountryHasAFlag()
{
    const QImage unknown(flagFolder + QStringLiteral("/unknown.png"));
    // Every flag is measured against this image, so it has to load first.
    QVERIFY(!unknown.isNull());

    // Codes the platform knows beyond the ISO list, which have no flag of their own:
    // Diego Garcia, Ceuta and Melilla, Canary Islands, Kosovo; and the world regions.
    const QStringList withoutFlag{"dg", "ea", "ic", "xk"};
    QStringList missing;
    for (const QString &code : Countries::table().keys()) {
        // Codes that are not two characters long are skipped together with the listed ones.
        if (withoutFlag.contains(code) || code.size() != 2)
            continue;
        const QImage flag(QStringLiteral("%1/%2.png").arg(flagFolder, code));
        // A flag of another size counts as missing, just like one that fails to load.
        if (flag.isNull() || flag.size() != unknown.size())
            missing << code;
    }
    // The failure message lists every missing code, space-separated, so a single run reports them
    // all.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestCountryFlags)
#include "tst_countryflags.moc"
