#include "logcapture.h"

#include <QtTest>

#include <memory>

namespace {

QtMessageHandler installedHandler()
{
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current);
    return current;
}

} // namespace

class TestLogCapture : public QObject
{
    Q_OBJECT

private slots:
    void capturesEndInAnyOrder_data();
    void capturesEndInAnyOrder();
};

void TestLogCapture::capturesEndInAnyOrder_data()
{
    QTest::addColumn<bool>("oldestEndsFirst");

    QTest::newRow("newest ends first") << false;
    // As when a test keeps one in a member and makes another on the stack.
    QTest::newRow("oldest ends first") << true;
}

// Messages go to the newest live capture and on from there; the handler from
// before the first capture comes back only when none is left.
void TestLogCapture::capturesEndInAnyOrder()
{
    QFETCH(bool, oldestEndsFirst);
    const QtMessageHandler before = installedHandler();

    auto oldest = std::make_unique<LogCapture>(LogCapture::Swallow);
    auto newest = std::make_unique<LogCapture>(LogCapture::PassOn);
    qInfo("both live");
    QCOMPARE(newest->lines(), QStringList{QStringLiteral("info: both live")});
    QCOMPARE(oldest->lines(), QStringList{QStringLiteral("info: both live")});

    std::unique_ptr<LogCapture> &first = oldestEndsFirst ? oldest : newest;
    std::unique_ptr<LogCapture> &survivor = oldestEndsFirst ? newest : oldest;
    first.reset();
    survivor->clear();
    qInfo("one live");
    QCOMPARE(survivor->lines(), QStringList{QStringLiteral("info: one live")});
    survivor.reset();
    QVERIFY(installedHandler() == before);

    LogCapture later(LogCapture::Swallow);
    qInfo("none left before");
    QCOMPARE(later.lines(), QStringList{QStringLiteral("info: none left before")});
}

QTEST_GUILESS_MAIN(TestLogCapture)
#include "tst_logcapture.moc"
