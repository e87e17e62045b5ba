/*
 * Exercises ChildProcess, a QObject that owns an inner QProcess (reached with findChild) and
 * reports the end of a run through processFinished with a success flag, and its static runAndWait,
 * which runs a program to the end and returns its standard output as lines. Scripts run through
 * /bin/sh -c so a case can choose an exit code, a signal or a delay. processExists and readPid let
 * the cases check whether a process id written by a script is still alive. Warnings are collected
 * by LogCapture and compared exactly.
 */
#include "childprocess.h"
#include "logcapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <signal.h>

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void reportsHowTheProcessEnded_data();
    void reportsHowTheProcessEnded();
    void restartKillsTheRunningProcess();
    void failedStartEmitsNothing();
    void destructionLetsTheProcessFinish();
    void runAndWait_data();
    void runAndWait();
    void runAndWaitKillsAProgramThatOutlivesTheLimit();
};

namespace {

const QString kShell = QStringLiteral("/bin/sh");

bool processExists(qint64 pid)
{
    // Signal 0 sends nothing and only checks the id; success or any error other than ESRCH, such
    // as EPERM, counts as the process existing. An exited but unreaped child still counts.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

qint64 readPid(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives 0, which the polling caller treats as not written yet.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // trimmed drops the newline echo writes; partial or empty content gives 0.
    return file.readAll().trimmed().toLongLong();
}

} // namespace

void TestChildProcess::reportsHowTheProcessEnded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("warnings");

    // Death by a signal is reported as a crash with a warning, while a non-zero exit code only
    // gives a false flag and logs nothing.
    const QStringList crashed{QStringLiteral("ChildProcess: Error occured: crashed")};
    QTest::newRow("exit code 0") << "exit 0" << true << QStringList{};
    QTest::newRow("exit code 3") << "exit 3" << false << QStringList{};
    QTest::newRow("killed") << "kill -KILL $$" << false << crashed;
    QTest::newRow("terminated") << "kill -TERM $$" << false << crashed;
}

void TestChildProcess::reportsHowTheProcessEnded()
{
    QFETCH(QString, script);
    QFETCH(bool, success);
    QFETCH(QStringList, warnings);

    LogCapture capture(LogCapture::Swallow);
    ChildProcess process;
    QSignalSpy finished(&process, &ChildProcess::processFinished);
    process.start(kShell, {QStringLiteral("-c"), script});
    QVERIFY(finished.wait());
    QCOMPARE(finished.count(), 1);
    // first() is the argument list of the only emission; its first entry is the success flag.
    QCOMPARE(finished.first().first().toBool(), success);
    QCOMPARE(capture.messages(QtWarningMsg), warnings);
}

void TestChildProcess::restartKillsTheRunningProcess()
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    LogCapture capture(LogCapture::Swallow);
    ChildProcess process;
    QSignalSpy finished(&process, &ChildProcess::processFinished);

    // exec makes sleep replace the shell, so the id written to the file is the one that keeps
    // running.
    process.start(kShell, {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)});
    // Polls, since the shell writes the file while the test goes on.
    QTRY_VERIFY(readPid(pidFile) > 0);
    const qint64 firstPid = readPid(pidFile);

    process.start(kShell, {QStringLiteral("-c"), QStringLiteral("exit 0")});
    // Checked straight after the second start with no event loop run, so the restart itself must
    // have killed and reaped the first process.
    QVERIFY(!processExists(firstPid));
    QTRY_COMPARE(finished.count(), 2);
    // The killed first run is reported as failed, then the second as successful, in that order.
    QCOMPARE(finished.at(0).first().toBool(), false);
    QCOMPARE(finished.at(1).first().toBool(), true);
}

void TestChildProcess::failedStartEmitsNothing()
{
    // Needed so the spy can store errorOccurred's argument.
    qRegisterMetaType<QProcess::ProcessError>();
    QTemporaryDir folder;
    LogCapture capture(LogCapture::Swallow);
    ChildProcess process;
    QSignalSpy finished(&process, &ChildProcess::processFinished);
    auto *inner = process.findChild<QProcess *>();
    QVERIFY(inner);
    QSignalSpy errors(inner, &QProcess::errorOccurred);

    process.start(folder.filePath(QStringLiteral("missing-program")), {});
    // The error may already have been emitted inside start, so the count is checked before
    // waiting.
    QVERIFY(errors.count() > 0 || errors.wait());
    // Lets any queued emission arrive before asserting that processFinished never fired.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(capture.messages(QtWarningMsg), QStringList{QStringLiteral("ChildProcess: Error occured: failed to start")});
}

void TestChildProcess::destructionLetsTheProcessFinish()
{
    QTemporaryDir folder;
    const QString done = folder.filePath(QStringLiteral("done"));
    {
        ChildProcess process;
        process.start(kShell, {QStringLiteral("-c"), QStringLiteral("sleep 0.3; touch '%1'").arg(done)});
        // Once the process is surely running, leaving the block destroys ChildProcess while the
        // script still has about 0.3 seconds to go.
        QVERIFY(process.findChild<QProcess *>()->waitForStarted());
    }
    // Had the process been killed at once, the file would be missing.
    QVERIFY(QFile::exists(done));
}

void TestChildProcess::runAndWait_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("readOutput");
    QTest::addColumn<QStringList>("output");

    // Output is split on newlines, so a trailing newline leaves an empty last line and no output
    // at all gives one empty string; with readOutput false the list is empty.
    QTest::newRow("lines, empty ones kept") << "printf 'a\\n\\nb\\n'" << true << QStringList{"a", "", "b", ""};
    QTest::newRow("error output left out") << "echo out; echo err >&2" << true << QStringList{"out", ""};
    QTest::newRow("output not wanted") << "printf 'a\\nb\\n'" << false << QStringList{};
    QTest::newRow("no output") << "exit 4" << true << QStringList{""};
}

void TestChildProcess::runAndWait()
{
    QFETCH(QString, script);
    QFETCH(bool, readOutput);
    QFETCH(QStringList, output);
    QCOMPARE(ChildProcess::runAndWait(kShell, {QStringLiteral("-c"), script}, readOutput), output);
}

void TestChildProcess::runAndWaitKillsAProgramThatOutlivesTheLimit()
{
    // The shell prints its process id and becomes the sleeping program.
    const QStringList output = ChildProcess::runAndWait(kShell, {QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 60")}, true, 500);
    // "PID\n" splits into the id and an empty string, hence two entries.
    QCOMPARE(output.size(), 2);
    const qint64 pid = output.first().toLongLong();
    QVERIFY(pid > 0);
    // By return the program that outlived the 500 limit has been killed and reaped.
    QVERIFY(!processExists(pid));

    LogCapture capture(LogCapture::Swallow);
    // A failed start gives an empty list, unlike the one empty string of a run without output.
    QCOMPARE(ChildProcess::runAndWait(QStringLiteral("/nonexistent/program"), {}, true), QStringList{});
    QCOMPARE(capture.messages(QtWarningMsg), QStringList{QStringLiteral("ChildProcess: Error occured: failed to start")});
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
