/*
 * Checks that AutoStart writes and removes a desktop start-up entry for a program path, and that
 * Utils::isAutoStartEnabled accepts only an entry whose main group has an Exec line naming that
 * exact path. init gives each case a fresh temporary folder as XDG_CONFIG_HOME, and cleanup unsets
 * the variable and deletes the folder, so entries never carry over from one case or data row to
 * the next. LogCapture swallows the messages logged during a case so the case can compare the info
 * lines AutoStart writes.
 */
#include "autostart.h"
#include "logcapture.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The start-up entry lives in the user's configuration folder, which each case
// points at a temporary folder through XDG_CONFIG_HOME.
class TestAutoStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enableAndDisable_data();
    void enableAndDisable();
    void entryOfAnotherInstallIsNotOurs();

private:
    QString autostartFolder() const { return m_home->filePath(QStringLiteral("autostart")); }
    void writeFile(const QString &name, const QByteArray &content) const;

    // Held by pointer so init can make a new folder for every case; resetting it deletes the
    // folder and what is in it.
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestAutoStart::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_home->path().toLocal8Bit());
}

void TestAutoStart::cleanup()
{
    // Unset before the folder goes, so the variable never names a deleted folder.
    qunsetenv("XDG_CONFIG_HOME");
    m_home.reset();
}

void TestAutoStart::writeFile(const QString &name, const QByteArray &content) const
{
    // mkpath also succeeds when the folder already exists, so the helper can be called once for
    // each file.
    QVERIFY(QDir().mkpath(autostartFolder()));
    QFile file(autostartFolder() + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes when it goes out of scope, so the content is on disk before the code under
    // test reads it.
    file.write(content);
}

void TestAutoStart::enableAndDisable_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("entryFile");
    // execLine is a whole line of the entry, key included. In the third row the quote in the path
    // is written as two backslashes and the quote, the dollar sign and the backticks get the same
    // two backslashes, and the percent sign is doubled.
    QTest::addColumn<QString>("execLine");

    QTest::newRow("plain") << "/opt/corvale/Corvale" << "Corvale.desktop" << "Exec=\"/opt/corvale/Corvale\"";
    // The entry is named after the file name up to the first dot.
    QTest::newRow("several dots and a blank") << "/opt/cor vale/Cor.vale.app" << "Cor.desktop" << "Exec=\"/opt/cor vale/Cor.vale.app\"";
    // Characters the desktop's launcher would read as quoting, variables or field codes.
    QTest::newRow("characters the launcher interprets")
        << "/home/u/a\"b $HOME `x` 100%/Corvale" << "Corvale.desktop"
        << "Exec=\"/home/u/a\\\\\"b \\\\$HOME \\\\`x\\\\` 100%%/Corvale\"";
}

void TestAutoStart::enableAndDisable()
{
    QFETCH(QString, program);
    QFETCH(QString, entryFile);
    QFETCH(QString, execLine);

    // Entries of other programs, including one whose name only starts like ours.
    writeFile(QStringLiteral("Cor.vale.desktop"), "[Desktop Entry]\nExec=other\n");
    writeFile(QStringLiteral("Other.desktop"), "[Desktop Entry]\nExec=other\n");
    const QString entryPath = autostartFolder() + QLatin1Char('/') + entryFile;

    // Made before the first AutoStart call so all three info messages are caught.
    LogCapture capture(LogCapture::Swallow);
    // Neither Cor.vale.desktop nor Other.desktop may count as an entry for this program.
    QVERIFY(!Utils::isAutoStartEnabled(program));
    QVERIFY(AutoStart(true, program));
    QVERIFY(Utils::isAutoStartEnabled(program));

    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    // Splitting on newlines leaves an empty last element after the final newline; the contains
    // checks are not affected by it.
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    entry.close();
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QVERIFY2(lines.contains(execLine), qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));

    // The return value follows the requested setting, false here, while the logged status is
    // 'true' for both enabling and disabling.
    QVERIFY(!AutoStart(false, program));
    QVERIFY(!Utils::isAutoStartEnabled(program));
    QVERIFY(!QFile::exists(entryPath));
    // Only the entry for this program goes; Cor.vale.desktop starts like the "Cor" entry of the
    // second row and must stay.
    QVERIFY(QFile::exists(autostartFolder() + QStringLiteral("/Cor.vale.desktop")));
    QVERIFY(QFile::exists(autostartFolder() + QStringLiteral("/Other.desktop")));

    // Disabling what is not there is no failure either.
    QVERIFY(!AutoStart(false, program));

    const QString enabled = QStringLiteral("AutoStart: Set enabled: 'true', status 'true'");
    const QString disabled = QStringLiteral("AutoStart: Set enabled: 'false', status 'true'");
    // The second disable also logs status 'true' even though there was no entry left to remove.
    QCOMPARE(capture.messages(QtInfoMsg), (QStringList{enabled, disabled, disabled}));
}

void TestAutoStart::entryOfAnotherInstallIsNotOurs()
{
    const QString program = QStringLiteral("/opt/corvale/Corvale");
    // Right file name but an Exec line for another path, so the entry is not ours.
    writeFile(QStringLiteral("Corvale.desktop"), "[Desktop Entry]\nType=Application\nExec=\"/old/place/Corvale\"\n");
    QVERIFY(!Utils::isAutoStartEnabled(program));

    // An Exec key outside the main group does not count either.
    writeFile(QStringLiteral("Corvale.desktop"), "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=\"/opt/corvale/Corvale\"\n");
    QVERIFY(!Utils::isAutoStartEnabled(program));

    LogCapture capture(LogCapture::Swallow);
    // Enabling overwrites the foreign Corvale.desktop, after which the check accepts it.
    QVERIFY(AutoStart(true, program));
    QVERIFY(Utils::isAutoStartEnabled(program));
}

QTEST_GUILESS_MAIN(TestAutoStart)
#include "tst_autostart.moc"
