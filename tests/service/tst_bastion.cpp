/*
 * Tests the bastion service as a separate process. Each test builds an IsolatedService, places
 * shell scripts or links in its program folder, enters a new network namespace and starts bastion,
 * then talks to it over a WebSocket through CommandChannel, or over a raw TCP socket for the HTTP
 * checks. Commands are texts such as "start: <path> args", "stop: <pid>", "atexit:" and "init:";
 * answers begin with "started:", "finished:" or "error:" and must end in one zero byte.
 * CommandChannel strips that byte and queues answers so take can pick the next one by prefix. The
 * scripts report what they saw by writing files next to themselves, which tests read back together
 * with the service log.
 */
#include "bastionprocess.h"
#include "netnamespace.h"

#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <unistd.h>

namespace {

const QUrl serviceUrl(QStringLiteral("ws://127.0.0.1:6457"));
// Used as the bound for connecting, for waiting on each answer and for the service to stop.
const int messageTimeoutMs = 10000;

// Keeps the arguments it was started with, one per line, next to itself.
const QByteArray argumentRecorder = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
// Runs until a file "release" appears next to it.
const QByteArray waitForRelease = "while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep 0.05; done\n";

// One client connection to the service, keeping every message it receives.
class CommandChannel
{
public:
    CommandChannel()
    {
        // raw keeps each message exactly as received for everyMessageEndsInOneZeroByte, while
        // pending drops the last character, which should be the zero byte. chopped needs a count
        // no larger than the size, so an empty message is queued unchanged.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &message) {
            raw.append(message);
            pending.append(message.chopped(message.isEmpty() ? 0 : 1));
        });
    }

    bool open()
    {
        // The spy is set up before open so a quick connection is not missed; the result is false
        // when no connection is made within messageTimeoutMs.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(serviceUrl);
        return connected.wait(messageTimeoutMs);
    }

    void send(const QString &command) { socket.sendTextMessage(command); }

    // The next message (without its zero byte) that starts with prefix, or an
    // empty text when none came in time.
    QString take(const QString &prefix)
    {
        QDeadlineTimer deadline(messageTimeoutMs);
        while (!deadline.hasExpired()) {
            // Scans in arrival order and removes only the first match; other messages stay queued
            // for later calls.
            for (int i = 0; i < pending.size(); ++i) {
                if (pending.at(i).startsWith(prefix))
                    return pending.takeAt(i);
            }
            // qWait runs the event loop, which is what delivers textMessageReceived and fills
            // pending while this loop waits.
            QTest::qWait(20);
        }
        return QString();
    }

    bool everyMessageEndsInOneZeroByte() const
    {
        // Also true when nothing has been received.
        return std::all_of(raw.cbegin(), raw.cend(), [](const QString &message) {
            return message.endsWith(QChar(0)) && message.count(QChar(0)) == 1;
        });
    }

    // Public, so tests can spy on the socket and inspect pending directly.
    QWebSocket socket;
    QStringList raw;
    QStringList pending;
};

// Everything after "error:<seconds>,".
QString errorText(const QString &message)
{
    // Keeps any later commas; e.g. "error:5,process does not exist" gives "process does not
    // exist".
    return message.section(QLatin1Char(','), 1);
}

QString readFile(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty text, so comparisons with expected contents
    // fail instead of erroring.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool touch(const QString &path)
{
    QFile file(path);
    // Opening for writing creates an empty file when none exists.
    return file.open(QIODevice::WriteOnly);
}

// Whether process pid has ended and waits for its parent to collect it.
bool awaitsCollection(const QString &pid)
{
    const QString stat = readFile("/proc/" + pid + "/stat");
    const int nameEnd = stat.lastIndexOf(QLatin1Char(')'));
    // A missing stat file gives an empty text and -1 here, so a process that is already gone does
    // not count as awaiting collection.
    return nameEnd >= 0 && stat.mid(nameEnd + 2, 1) == QLatin1String("Z");
}

// Waits until the service that process runs accepts connections on its port.
bool waitUntilListening(QProcess &process)
{
    const QDeadlineTimer deadline(messageTimeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        // Between refused probes the process gets 50 ms to exit; if it has finished, e.g. because
        // it could not start its server, this returns false at once instead of waiting out the
        // deadline.
        probe.connectToHost(QHostAddress::LocalHost, BastionProcess::commandPort);
        if (probe.waitForConnected(messageTimeoutMs))
            return true;
        if (process.waitForFinished(50))
            return false;
    }
    return false;
}

} // namespace

// bastion in a network namespace of its own, so tests can run side by side on
// its fixed port. The namespace outlives the service.
struct IsolatedService
{
    NetNamespace ns{QStringLiteral("cvbastion")};
    BastionProcess bastion;

    bool enter() { return ns.enter(); }
    bool start() { return bastion.start(); }
    // Joins both error texts and the service log for failure messages.
    QString why() const { return ns.errorString() + QLatin1Char(' ') + bastion.errorString() + QLatin1Char('\n') + bastion.log(); }
};

// Enters the namespace before starting, so the service listens inside it. QVERIFY2 returns from
// the calling test, so the macro fits only void test slots.
#define START_SERVICE(service)                                                                     \
    QVERIFY2((service).enter(), qPrintable((service).why()));                                      \
    QVERIFY2((service).start(), qPrintable((service).why()))

class TestBastion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startUpResetsTheMachine();
    void startedThroughALinkedFolder();
    void logFile_data();
    void logFile();
    void helpRunsNothing();
    void portTakenEndsWithoutReset_data();
    void portTakenEndsWithoutReset();
    void httpAnswers_data();
    void httpAnswers();
    void startReportsExitCode_data();
    void startReportsExitCode();
    void startedProgramsGetNoServiceFiles();
    void quotedProgramAndArguments_data();
    void quotedProgramAndArguments();
    void duplicateStartRefusedWhileRunning();
    void stopReportsHowTheProcessEnded_data();
    void stopReportsHowTheProcessEnded();
    void refusedCommands_data();
    void refusedCommands();
    void emptyFrameEndsConnection();
    void initEndsOnlyTheClientsOpenVpn_data();
    void initEndsOnlyTheClientsOpenVpn();
    void atExitProgramsRunInOrderOnStop();
};

void TestBastion::initTestCase()
{
    // Without namespace support every test of the class is skipped.
    SKIP_WITHOUT_NAMESPACES();
}

void TestBastion::startUpResetsTheMachine()
{
    IsolatedService service;
    QVERIFY(service.bastion.addProgram("killswitch", argumentRecorder));
    QVERIFY(service.bastion.addProgram("dns", argumentRecorder));
    START_SERVICE(service);

    // Waits until the log shows that start-up has finished before reading the recorded arguments.
    QTRY_VERIFY(service.bastion.log().contains("Waitng for a termination..."));
    // At start-up the service runs killswitch with "disable all" and dns with "reset".
    QCOMPARE(readFile(service.bastion.filePath("killswitch.args")), QString("disable\nall\n"));
    QCOMPARE(readFile(service.bastion.filePath("dns.args")), QString("reset\n"));
    QVERIFY(service.bastion.log().contains("Command finished with status 0"));
}

void TestBastion::startedThroughALinkedFolder()
{
    IsolatedService service;
    QVERIFY(service.bastion.addProgram("killswitch", argumentRecorder));
    QVERIFY(service.bastion.addProgram("tool", "exit 0\n"));
    QTemporaryDir linkFolder;
    const QString link = linkFolder.filePath("link");
    QVERIFY(QFile::link(service.bastion.folder(), link));
    QVERIFY2(service.enter(), qPrintable(service.why()));
    // Started here directly rather than through service.bastion, so the test has to terminate this
    // process itself at the end.
    QProcess linked;
    linked.setProcessChannelMode(QProcess::MergedChannels);
    linked.start(link + "/bastion", {"--logfile=" + service.bastion.logFilePath()});
    QVERIFY2(waitUntilListening(linked), qPrintable(linked.readAll() + service.bastion.log()));
    CommandChannel channel;
    QVERIFY(channel.open());

    // The client names the programs by the folder's real path.
    const QString realFolder = QFileInfo(service.bastion.folder()).canonicalFilePath();
    // The command uses the canonical folder, not the link the service was started through.
    channel.send("start: " + realFolder + "/tool");
    // The started answer ends with ",<code>,<program file name>".
    QVERIFY2(channel.take("started:").endsWith(",0,tool"), qPrintable(service.bastion.log()));
    QVERIFY(channel.take("finished:").endsWith(",0,tool"));
    QTRY_COMPARE(readFile(service.bastion.filePath("killswitch.args")), QString("disable\nall\n"));
    QVERIFY(service.bastion.log().contains("Working directory '" + realFolder + "/'"));

    linked.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(linked.state() == QProcess::NotRunning, messageTimeoutMs);
}

void TestBastion::logFile_data()
{
    QTest::addColumn<QString>("relativeLogPath");
    QTest::addColumn<bool>("runs");

    // In the second row "bastion" inside the folder is a file (the executable started above as
    // "<folder>/bastion"), so no folder can be created there.
    QTest::newRow("missing folders are created") << "new/sub/bastion.log" << true;
    QTest::newRow("a file where the folder should be") << "bastion/cannot.log" << false;
}

void TestBastion::logFile()
{
    QFETCH(QString, relativeLogPath);
    QFETCH(bool, runs);

    IsolatedService service;
    QVERIFY(service.bastion.addProgram("killswitch", argumentRecorder));
    QVERIFY(service.enter());
    const QString logPath = service.bastion.filePath(relativeLogPath);
    // start reports whether the service came up and keeps running.
    QCOMPARE(service.bastion.start({"--logfile=" + logPath}), runs);

    if (!runs) {
        QVERIFY(service.bastion.waitForFinished());
        // Exit code 77 when the log file cannot be opened; killswitch never ran, so no reset
        // happened.
        QCOMPARE(service.bastion.exitCode(), 77);
        QVERIFY(service.bastion.output().contains("Fatal error, cannot open file: '" + logPath.toUtf8() + "'"));
        QVERIFY(!QFile::exists(service.bastion.filePath("killswitch.args")));
        return;
    }
    const QStringList lines = readFile(logPath).split('\n');
    QVERIFY(lines.size() > 2);
    // The first log line is a timestamp with a one-digit fraction, a tab, level I, a tab and an
    // empty message.
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\tI\t$").match(lines.first()).hasMatch(),
             qPrintable(lines.first()));
    QVERIFY2(lines.at(1).contains("\tI\t[ServiceApplication] VPN service, POCO version "), qPrintable(lines.at(1)));
}

void TestBastion::helpRunsNothing()
{
    IsolatedService service;
    QVERIFY(service.bastion.addProgram("killswitch", argumentRecorder));
    QVERIFY(service.enter());
    // The help text makes the service end at once, so start reports false, yet the exit is normal
    // with code 0.
    QVERIFY(!service.bastion.start({"--help"}));
    QVERIFY(service.bastion.waitForFinished());

    QCOMPARE(service.bastion.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.bastion.exitCode(), 0);
    const QByteArray help = service.bastion.output();
    QVERIFY2(help.contains("Options:") && help.contains("--configfile=") && help.contains("--logfile=")
                 && help.simplified().contains("Display help information on command line arguments."),
             help.constData());
    QVERIFY(!QFile::exists(service.bastion.filePath("killswitch.args")));
    QVERIFY(!service.bastion.log().contains("At exit handler"));
    QVERIFY(!service.bastion.log().contains("[Main] Finished"));
}

void TestBastion::portTakenEndsWithoutReset_data()
{
    QTest::addColumn<bool>("byAnotherBastion");

    QTest::newRow("another program") << false;
    QTest::newRow("another bastion") << true;
}

void TestBastion::portTakenEndsWithoutReset()
{
    QFETCH(bool, byAnotherBastion);

    IsolatedService service;
    QVERIFY(service.bastion.addProgram("killswitch", argumentRecorder));
    QVERIFY(service.enter());
    QTcpServer otherProgram;
    BastionProcess otherBastion;
    if (byAnotherBastion)
        QVERIFY2(otherBastion.start(), qPrintable(otherBastion.errorString()));
    else
        QVERIFY(otherProgram.listen(QHostAddress::LocalHost, BastionProcess::commandPort));

    // The result is not checked because this start is expected to fail.
    service.bastion.start(); // the other one accepts the connections
    QVERIFY(service.bastion.waitForFinished());
    // Code 70 comes after the port check and before the server starts, with no reset run.
    QCOMPARE(service.bastion.exitCode(), 70);
    QVERIFY(service.bastion.log().contains("Checking network ports"));
    QVERIFY(!service.bastion.log().contains("Starting server"));
    QVERIFY(!QFile::exists(service.bastion.filePath("killswitch.args")));
}

void TestBastion::httpAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("header");

    const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:6457\r\n";
    const QByteArray upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const QByteArray version = "Sec-WebSocket-Version: 13\r\n";
    // A plain GET gets 501 and a complete handshake 101; each handshake missing one piece gets
    // 400, version 8 gets 400 naming version 13, and an Origin header gets 403.
    QTest::newRow("plain GET") << start + "\r\n" << QByteArray("HTTP/1.1 501") << QByteArray();
    QTest::newRow("handshake") << start + upgrade + key + version + "\r\n" << QByteArray("HTTP/1.1 101") << QByteArray();
    QTest::newRow("handshake without Connection: Upgrade")
        << start + "Upgrade: websocket\r\n" + key + version + "\r\n" << QByteArray("HTTP/1.1 400") << QByteArray();
    QTest::newRow("handshake without key") << start + upgrade + version + "\r\n" << QByteArray("HTTP/1.1 400") << QByteArray();
    QTest::newRow("handshake without version") << start + upgrade + key + "\r\n" << QByteArray("HTTP/1.1 400") << QByteArray();
    QTest::newRow("unsupported version")
        << start + upgrade + key + "Sec-WebSocket-Version: 8\r\n\r\n" << QByteArray("HTTP/1.1 400")
        << QByteArray("Sec-WebSocket-Version: 13");
    QTest::newRow("handshake from a web page")
        << start + upgrade + key + version + "Origin: http://example.com\r\n\r\n" << QByteArray("HTTP/1.1 403")
        << QByteArray();
}

void TestBastion::httpAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, header);

    IsolatedService service;
    START_SERVICE(service);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, BastionProcess::commandPort);
    QVERIFY(client.waitForConnected(messageTimeoutMs));
    client.write(request);
    QByteArray answer;
    // Reads until the header block ends or a read times out; a partial answer then fails the
    // status check below.
    while (!answer.contains("\r\n\r\n") && client.waitForReadyRead(messageTimeoutMs))
        answer += client.readAll();

    QVERIFY2(answer.startsWith(statusLine), answer.constData());
    QVERIFY2(answer.contains(header), answer.constData());
    if (statusLine.endsWith("403"))
        QVERIFY(service.bastion.log().contains("Refused connection from origin 'http://example.com'"));
}

void TestBastion::startReportsExitCode_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("ends at once") << QByteArray("exit 0\n") << 0;
    QTest::newRow("non-zero exit") << QByteArray("exit 3\n") << 3;
    QTest::newRow("largest exit code") << QByteArray("exit 255\n") << 255;
    // A program killed by a signal is reported with the negated signal number.
    QTest::newRow("killed by a signal") << QByteArray("kill -KILL $$\n") << -9;
}

void TestBastion::startReportsExitCode()
{
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);

    IsolatedService service;
    QVERIFY(service.bastion.addProgram("tool.sh", script));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());

    channel.send("start: " + service.bastion.filePath("tool.sh"));
    const QString started = channel.take("started:");
    // The reported name drops the ".sh" of tool.sh.
    QVERIFY2(QRegularExpression("^started:\\d+,0,tool$").match(started).hasMatch(), qPrintable(started));
    // E.g. "started:4321,0,tool" gives "4321,0,tool" and then "4321".
    const QString pid = started.section(':', 1).section(',', 0, 0);
    QCOMPARE(channel.take("finished:"), QString("finished:%1,%2,tool").arg(pid).arg(exitCode));
    QVERIFY(channel.everyMessageEndsInOneZeroByte());
    // Collected, not left behind as a zombie.
    QVERIFY(!QFile::exists("/proc/" + pid));
}

void TestBastion::startedProgramsGetNoServiceFiles()
{
    IsolatedService service;
    // The script writes the target of each descriptor it holds open into "files.open".
    QVERIFY(service.bastion.addProgram("files", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$0.open\"\nexit 0\n"));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());

    channel.send("start: " + service.bastion.filePath("files"));
    const QString finished = channel.take("finished:");
    QVERIFY2(finished.endsWith(",0,files"), qPrintable(finished + "\n" + service.bastion.log()));
    const QString open = readFile(service.bastion.filePath("files.open"));
    // A non-empty list shows the script ran and wrote something before the checks below.
    QVERIFY(!open.isEmpty());
    // Neither the command port, the client connections nor the log.
    QVERIFY2(!open.contains("socket:") && !open.contains("bastion.log"), qPrintable(open));
}

void TestBastion::quotedProgramAndArguments_data()
{
    QTest::addColumn<QString>("argumentText");
    QTest::addColumn<QString>("received");

    // Each row is the text after the quoted program; the recorder writes each argument received on
    // a line.
    QTest::newRow("one quoted argument with a space") << "\"one arg\"" << "one arg\n";
    QTest::newRow("plain and empty arguments") << "plain \"\"" << "plain\n\n";
    QTest::newRow("apostrophes around a double quote") << "'say \"hi\"'" << "say \"hi\"\n";
    QTest::newRow("no arguments") << "" << "";
}

void TestBastion::quotedProgramAndArguments()
{
    QFETCH(QString, argumentText);
    QFETCH(QString, received);

    IsolatedService service;
    // The space in "sub dir" means the program path itself has to be quoted.
    QVERIFY(service.bastion.addProgram("sub dir/args", argumentRecorder));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());

    const QString program = service.bastion.filePath("sub dir/args");
    // trimmed drops the trailing space left when the row has no arguments.
    channel.send(QString("start: \"%1\" %2").arg(program, argumentText).trimmed());
    QVERIFY2(channel.take("started:").endsWith(",0,args"), qPrintable(service.bastion.log()));
    QVERIFY(channel.take("finished:").endsWith(",0,args"));
    QCOMPARE(readFile(program + ".args"), received);
}

void TestBastion::duplicateStartRefusedWhileRunning()
{
    IsolatedService service;
    QVERIFY(service.bastion.addProgram("waiter", waitForRelease));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());
    const QString start = "start: " + service.bastion.filePath("waiter") + " one";

    channel.send(start);
    QVERIFY(!channel.take("started:").isEmpty());
    // The same command while the first is running is refused.
    channel.send(start);
    QCOMPARE(errorText(channel.take("error:")), QString("process already running"));
    // Adding " two" makes a different command, which is accepted.
    channel.send(start + " two");
    QVERIFY(!channel.take("started:").isEmpty());

    QVERIFY(touch(service.bastion.filePath("release")));
    QVERIFY(channel.take("finished:").endsWith(",0,waiter"));
    QVERIFY(channel.take("finished:").endsWith(",0,waiter"));
    // Once both have finished, the first command is accepted again.
    channel.send(start);
    QVERIFY(!channel.take("started:").isEmpty());
    QVERIFY(channel.pending.filter("error:").isEmpty());
}

void TestBastion::stopReportsHowTheProcessEnded_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("endsBeforeStop");
    QTest::addColumn<int>("exitCode");

    // Each row expects the reported code: 0 for the waiter stopped while running, 3 for the
    // program that ended before the stop.
    QTest::newRow("running process ended by the stop") << waitForRelease << false << 0;
    QTest::newRow("process that has ended but is not collected yet") << QByteArray("exit 3\n") << true << 3;
}

namespace {

// The service collects ended programs in passes about a second apart. Starting
// right after a pass has reported one program leaves most of that second
// before the next pass.
void startAfterACollectionPass(IsolatedService &service, CommandChannel &channel, QString *pid)
{
    channel.send("start: " + service.bastion.filePath("tick"));
    // tick ends at once, so its finished answer comes from a collection pass. QVERIFY here leaves
    // only this helper, so callers check currentTestFailed.
    QVERIFY(channel.take("started:").endsWith(",0,tick"));
    QVERIFY(channel.take("finished:").endsWith(",0,tick"));
    channel.send("start: " + service.bastion.filePath("tool"));
    *pid = channel.take("started:").section(':', 1).section(',', 0, 0);
    QVERIFY(!pid->isEmpty());
}

// Sends the stop for a process that has ended but that the service has not
// collected yet. On a busy machine a collection pass can get there before the
// stop does; such a round is played again, up to a bound.
void stopWhileUncollected(IsolatedService &service, CommandChannel &channel, int exitCode, QString *pid)
{
    const int rounds = 5;
    // The service answers one connection's commands in order and a stop that
    // succeeds has no answer of its own: a command refused with a known error,
    // sent right behind the stop, tells that the stop got no error.
    const QString marker = QStringLiteral("stop: abc");
    const QString markerError = QStringLiteral("parse command error");
    for (int round = 1; round <= rounds; ++round) {
        startAfterACollectionPass(service, channel, pid);
        if (QTest::currentTestFailed())
            return;
        const QString finished = QString("finished:%1,%2,tool").arg(*pid).arg(exitCode);
        // Waits until the process is either a zombie (ended, not collected) or has already been
        // reported by the service.
        QTRY_VERIFY(awaitsCollection(*pid) || channel.pending.contains(finished));
        // removeOne both tests and discards the answer, so a later round's take cannot see it.
        if (channel.pending.removeOne(finished)) {
            qInfo("round %d: collected by the service before the stop, trying again", round);
            continue;
        }
        channel.send("stop: " + *pid);
        channel.send(marker);
        const QString answer = errorText(channel.take("error:"));
        if (answer == QLatin1String("process does not exist")) {
            // A pass collected it between the check above and the stop.
            QCOMPARE(channel.take("finished:"), finished);
            QCOMPARE(errorText(channel.take("error:")), markerError);
            qInfo("round %d: collected by the service before the stop, trying again", round);
            continue;
        }
        // The first error belongs to the marker, so the stop itself got none; its finished answer
        // is left for the caller.
        QCOMPARE(answer, markerError);
        return;
    }
    QFAIL(qPrintable(QString("in %1 rounds the service always collected the ended process before the stop reached it")
                         .arg(rounds)));
}

} // namespace

void TestBastion::stopReportsHowTheProcessEnded()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, endsBeforeStop);
    QFETCH(int, exitCode);

    IsolatedService service;
    QVERIFY(service.bastion.addProgram("tick", "exit 0\n"));
    QVERIFY(service.bastion.addProgram("tool", script));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());

    QString pid;
    if (endsBeforeStop) {
        stopWhileUncollected(service, channel, exitCode, &pid);
    } else {
        startAfterACollectionPass(service, channel, &pid);
        channel.send("stop: " + pid);
    }
    // A failure inside either helper only returned from the helper, so the test has to stop here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(channel.take("finished:"), QString("finished:%1,%2,tool").arg(pid).arg(exitCode));
    QVERIFY(channel.pending.filter("error:").isEmpty());
    QVERIFY(!QFile::exists("/proc/" + pid));

    // A second stop of the same pid is refused because the process is gone.
    channel.send("stop: " + pid);
    QCOMPARE(errorText(channel.take("error:")), QString("process does not exist"));
}

void TestBastion::refusedCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");

    // {folder} and {pid} are filled in by refusedCommands before sending and comparing.
    QTest::newRow("system program") << "start: /bin/true" << "program is outside the program folder";
    QTest::newRow("climbing out of the folder") << "start: {folder}/../../bin/true" << "program is outside the program folder";
    QTest::newRow("at exit of a system program") << "atexit: \"/bin/touch\" /tmp/x" << "program is outside the program folder";
    QTest::newRow("missing program") << "start: {folder}/missing" << "Cannot start process {folder}/missing; code: 2; msg:No such file or directory";
    // With the trailing space the text is not taken as the special request but as a start of the
    // program "<kill".
    QTest::newRow("special request with a trailing space")
        << "start: <kill openvpn> " << "Cannot start process <kill; code: 2; msg:No such file or directory";
    // The test process's own pid: it exists, but the service did not start it.
    QTest::newRow("stop of a process the service did not start") << "stop: {pid}" << "process does not exist";
    QTest::newRow("stop without an id") << "stop: abc" << "parse command error";
    QTest::newRow("command word alone") << "init:" << "parse command error";
    QTest::newRow("start without a program") << "start: " << "parse command error";
}

void TestBastion::refusedCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, error);

    IsolatedService service;
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());
    const auto filledIn = [&service](QString text) {
        // text is taken by value, so replace changes only this copy.
        return text.replace("{folder}", service.bastion.folder()).replace("{pid}", QString::number(::getpid()));
    };

    channel.send(filledIn(command));
    const QString message = channel.take("error:");
    // Every error answer has the form "error:<digits>,<text>".
    QVERIFY2(QRegularExpression("^error:\\d+,").match(message).hasMatch(), qPrintable(message));
    QCOMPARE(errorText(message), filledIn(error));
    QVERIFY(channel.everyMessageEndsInOneZeroByte());
}

void TestBastion::emptyFrameEndsConnection()
{
    IsolatedService service;
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());
    QSignalSpy disconnected(&channel.socket, &QWebSocket::disconnected);

    // An empty text message asks the service to close the connection.
    channel.send(QString(""));
    QVERIFY(disconnected.wait(messageTimeoutMs));
    QTRY_VERIFY(service.bastion.log().contains("WebSocket connection closed"));
}

void TestBastion::initEndsOnlyTheClientsOpenVpn_data()
{
    QTest::addColumn<QString>("command");

    QTest::newRow("init") << "init: connection";
    QTest::newRow("special request") << "start: <kill openvpn>";
}

void TestBastion::initEndsOnlyTheClientsOpenVpn()
{
    QFETCH(QString, command);

    // Searches only the listed folders, not PATH.
    const QString systemOpenVpn = QStandardPaths::findExecutable("openvpn", {"/usr/sbin", "/sbin", "/usr/bin"});
    if (systemOpenVpn.isEmpty())
        QSKIP("needs openvpn (Debian package openvpn)");
    IsolatedService service;
    // The service only starts programs inside its folder, so the system openvpn is reached through
    // a link there.
    QVERIFY(service.bastion.addLink("openvpn/bin/openvpn", systemOpenVpn));
    START_SERVICE(service);
    CommandChannel channel;
    QVERIFY(channel.open());
    const QString folderOpenVpn = service.bastion.filePath("openvpn/bin/openvpn");
    // --dev null and --verb 0 let openvpn run without a real device and without output.
    const QStringList quiet{"--dev", "null", "--verb", "0"};

    channel.send(QString("start: \"%1\" --dev null --verb 0 --port 1194 --management 127.0.0.1 61973").arg(folderOpenVpn));
    const QString started = channel.take("started:");
    QVERIFY2(started.endsWith(",0,openvpn"), qPrintable(service.bastion.log()));
    const QString pid = started.section(':', 1).section(',', 0, 0);
    // The same program on another management port, and the system's openvpn
    // on the client's port: neither is the client's.
    QProcess otherPort;
    otherPort.start(folderOpenVpn, quiet + QStringList{"--port", "1195", "--management", "127.0.0.1", "61974"});
    QProcess otherVpn;
    otherVpn.start(systemOpenVpn, quiet + QStringList{"--port", "1196", "--management", "127.0.0.2", "61973"});
    QVERIFY(otherPort.waitForStarted() && otherVpn.waitForStarted());

    channel.send(command);
    // The client's openvpn is reported killed with signal 9.
    QCOMPARE(channel.take("finished:"), QString("finished:%1,-9,openvpn").arg(pid));
    QVERIFY(channel.pending.filter("error:").isEmpty());
    // Both others must survive: one differs only in management port, the other in executable path
    // and management address.
    QCOMPARE(otherPort.state(), QProcess::Running);
    QCOMPARE(otherVpn.state(), QProcess::Running);
    otherPort.kill();
    otherVpn.kill();
    otherPort.waitForFinished();
    otherVpn.waitForFinished();
}

void TestBastion::atExitProgramsRunInOrderOnStop()
{
    IsolatedService service;
    // Each script appends its first argument to "<name>.ran".
    for (const char *name : {"first", "second", "third"})
        QVERIFY(service.bastion.addProgram(name, "echo \"$1\" >> \"$0.ran\"\n"));
    START_SERVICE(service);
    CommandChannel one;
    CommandChannel two;
    QVERIFY(one.open() && two.open());
    QSignalSpy oneClosed(&one.socket, &QWebSocket::disconnected);

    // One after the other, so the order of registration is known.
    one.send("atexit: " + service.bastion.filePath("first") + " \"a b\"");
    // Waiting for each request to appear in the log fixes the registration order across the two
    // connections: first, second, third.
    QTRY_COMPARE(service.bastion.log().count("Request: [atexit:"), 1);
    two.send("atexit: " + service.bastion.filePath("second") + " x");
    QTRY_COMPARE(service.bastion.log().count("Request: [atexit:"), 2);
    one.send("atexit: " + service.bastion.filePath("third") + " y");
    QTRY_COMPARE(service.bastion.log().count("Request: [atexit:"), 3);
    // Nothing registered with atexit runs before the stop.
    QCOMPARE(service.bastion.log().count("At exit handler"), 0);

    // The service closes the connections and waits for the clients to answer,
    // so the event loop has to run meanwhile.
    service.bastion.requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(!service.bastion.isRunning(), messageTimeoutMs);
    QCOMPARE(service.bastion.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.bastion.exitCode(), 0);
    QCOMPARE(oneClosed.count(), 1);
    // The service closed the connection with a normal close code.
    QCOMPARE(one.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);

    QTRY_COMPARE(readFile(service.bastion.filePath("first.ran")), QString("a b\n"));
    QTRY_COMPARE(readFile(service.bastion.filePath("second.ran")), QString("x\n"));
    QTRY_COMPARE(readFile(service.bastion.filePath("third.ran")), QString("y\n"));
    const QString log = service.bastion.log();
    QVERIFY(log.contains("Processes to launch: 3"));
    const int first = log.indexOf(QRegularExpression("Started \\(started:\\d+,0,first\\)"));
    const int second = log.indexOf(QRegularExpression("Started \\(started:\\d+,0,second\\)"));
    const int third = log.indexOf(QRegularExpression("Started \\(started:\\d+,0,third\\)"));
    // The log positions of the three started lines must follow registration order.
    QVERIFY2(first >= 0 && first < second && second < third, qPrintable(log));
    // The finish line has to be the last thing logged, after every atexit program.
    QVERIFY(log.trimmed().endsWith("[Main] Finished"));
}

QTEST_MAIN(TestBastion)
#include "tst_bastion.moc"
