/*
 * Checks the exact files the OpenVPN engine and the Stealth tunnel write. initTestCase points
 * CORVALE_SHARED_DATA_FOLDER at a temporary folder and creates a ServiceController that never
 * connects, both before any engine or Stunnel is built. cleanup switches debug mode off after each
 * case, so one debug row cannot raise the verbosity of the next. configurationText rebuilds the
 * expected file from the template resource with the same substitutions and compares it byte for
 * byte. The stunnel cases check the file's text and permissions, and that the tunnel refuses to
 * write through links or into a file owned by another user.
 */
#include "logcapture.h"
#include "servicecontroller.h"

#include "debugmode.h"
#include "openvpnclient.h"
#include "stunnel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

// The configuration files the OpenVPN engine and the Stealth tunnel write:
// openvpn's from the built-in templates, stunnel's into the shared data folder.
class TestOpenVpnConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void configurationText_data();
    void configurationText();
    void unknownProtocolWritesNothing();
    void stunnelConfiguration();
    void stunnelConfigurationLeavesForeignEntries_data();
    void stunnelConfigurationLeavesForeignEntries();

private:
    // The environment variable points here for the whole run, so the folder must outlive every
    // case.
    QTemporaryDir m_sharedData;
    std::unique_ptr<ServiceController> m_controller;
};

namespace {

// In Stealth mode the remote line names the local tunnel instead, and this address appears only in
// the route and in stunnel's connect line.
const QString server = QStringLiteral("10.1.2.3");
// A port that neither template block happens to contain.
const quint16 port = 64999;

QByteArray resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each line ends in CR LF to match the templates' line ends.
QByteArray crlfLines(const QStringList &lines)
{
    QByteArray text;
    for (const QString &line : lines)
        text += line.toLatin1() + "\r\n";
    return text;
}

// Added only for UDP.
const QStringList udpReplayLines{QStringLiteral("mute-replay-warnings"), QStringLiteral("replay-window 256")};
// Added only when IPv6 is off.
const QStringList ipv6Filters{QStringLiteral("pull-filter ignore ifconfig-ipv6"),
                              QStringLiteral("pull-filter ignore route-ipv6"),
                              QStringLiteral("pull-filter ignore 'redirect-gateway ipv6'")};
// A host route to the server through net_gateway, added only in Stealth mode.
const QString stealthRoute = QStringLiteral("route 10.1.2.3 255.255.255.255 net_gateway");

} // namespace

void TestOpenVpnConfig::initTestCase()
{
    QVERIFY(m_sharedData.isValid());
    // Set before anything asks for the shared data folder; stunnelConfiguration checks that the
    // stunnel file lands inside it.
    qputenv("CORVALE_SHARED_DATA_FOLDER", QFile::encodeName(m_sharedData.path()));
    // The engine's service processes need a link; this one never connects.
    m_controller = std::make_unique<ServiceController>(false);
}

void TestOpenVpnConfig::cleanup()
{
    // Runs after each case so the debug flag never carries over into the next.
    DebugMode::setEnabled(false);
}

void TestOpenVpnConfig::configurationText_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6Enabled");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("remoteLine");
    QTest::addColumn<QStringList>("options");

    const QString verb3 = QStringLiteral("verb 3");
    const QString verb6 = QStringLiteral("verb 6");
    // Protocol 0 is UDP, 1 is TCP and 2 is Stealth. Options appear in this order: the verb line,
    // then the Stealth route or the UDP replay lines, then the IPv6 filters.
    QTest::newRow("udp, IPv6 off") << 0 << false << false << "remote 10.1.2.3 64999 udp"
                                   << QStringList{verb3} + udpReplayLines + ipv6Filters;
    QTest::newRow("udp, IPv6 on") << 0 << true << false << "remote 10.1.2.3 64999 udp"
                                  << QStringList{verb3} + udpReplayLines;
    QTest::newRow("tcp, IPv6 off") << 1 << false << false << "remote 10.1.2.3 64999 tcp"
                                   << QStringList{verb3} + ipv6Filters;
    // With IPv6 on no filters are added, and debug raises the verbosity to 6.
    QTest::newRow("tcp, IPv6 on, debug") << 1 << true << true << "remote 10.1.2.3 64999 tcp" << QStringList{verb6};
    QTest::newRow("stealth, IPv6 off") << 2 << false << false << "remote 127.0.0.1 1194 tcp"
                                       << QStringList{verb3, stealthRoute} + ipv6Filters;
    QTest::newRow("stealth, IPv6 on, debug") << 2 << true << true << "remote 127.0.0.1 1194 tcp"
                                             << QStringList{verb6, stealthRoute};
}

// The whole file, byte for byte: the template with its remote line and the
// option block filled in, the key and certificate blocks untouched.
void TestOpenVpnConfig::configurationText()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6Enabled);
    QFETCH(bool, debug);
    QFETCH(QString, remoteLine);
    QFETCH(QStringList, options);

    DebugMode::setEnabled(debug);
    OpenVpnClient engine;
    ConnectionParameters parameters;
    parameters.server = server;
    parameters.port = port;
    parameters.protocol = protocol;
    parameters.ipv6Enabled = ipv6Enabled;
    engine.setConnectionParameters(parameters);
    // prepareConfig writes the file and returns whether it succeeded.
    QVERIFY(engine.prepareConfig());

    const bool stealth = protocol == 2;
    // Stealth has its own template; the other two protocols share one.
    QCOMPARE(engine.configTemplatePath(),
             stealth ? QStringLiteral(":/resources/config/stunnel.ovpn") : QStringLiteral(":/resources/config/general.ovpn"));
    QByteArray expected = resource(engine.configTemplatePath());
    QVERIFY(!expected.isEmpty());
    // Only the shared template has a remote placeholder; the Stealth template is compared with its
    // remote line unchanged.
    if (!stealth)
        expected.replace("remote <SERVER> <PORT> <PROTOCOL>\r\n", remoteLine.toLatin1() + "\r\n");
    // The placeholder's own line end stays: two empty lines follow the options.
    expected.replace("<ADDITIONAL_DATA>\r\n", crlfLines(options) + "\r\n");

    QFile written(engine.configFilePath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // Checks the whole file, so any stray or reordered byte fails.
    QCOMPARE(text, expected);
    QVERIFY(text.contains(remoteLine.toLatin1() + "\r\n"));
    // The management line appears only in the non-Stealth file.
    QCOMPARE(text.contains("management 127.0.0.1 61973\r\n"), !stealth);
    // In Stealth mode the given port does not appear anywhere in the file.
    QCOMPARE(text.contains(QByteArray::number(port)), !stealth);
}

void TestOpenVpnConfig::unknownProtocolWritesNothing()
{
    OpenVpnClient engine;
    ConnectionParameters parameters;
    parameters.server = server;
    // There is no template for protocol 3.
    parameters.protocol = 3;
    engine.setConnectionParameters(parameters);
    LogCapture log;

    // With no template, prepareConfig fails, no file path is set, and a critical message is
    // logged.
    QVERIFY(engine.configTemplatePath().isEmpty());
    QVERIFY(!engine.prepareConfig());
    QVERIFY(engine.configFilePath().isEmpty());
    QVERIFY(log.has(QStringLiteral("critical"), QStringLiteral("OpenVpnClient: Unknown protocol")));
}

void TestOpenVpnConfig::stunnelConfiguration()
{
    Stunnel stunnel;
    const QString path = Stunnel::configFilePath();
    // The file sits in the folder set in initTestCase.
    QCOMPARE(path, m_sharedData.filePath(QStringLiteral("stunnel.conf")));
    // A file left from an earlier run is replaced, not appended to.
    {
        QFile leftover(path);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        // Content from an earlier run that must not survive.
        leftover.write("connect = 192.0.2.1:443\r\n");
    }

    // The tunnel is pointed at the server address alone; the connect line adds port 443.
    QVERIFY(stunnel.writeConfig(server));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The expected text holds only the new lines; its accept address matches the remote line of
    // the Stealth openvpn file.
    QCOMPARE(text,
             crlfLines({QStringLiteral("sslVersion = TLSv1.2"), QStringLiteral("socket = l:TCP_NODELAY=1"),
                        QStringLiteral("socket = r:TCP_NODELAY=1"), QStringLiteral("client = yes"),
                        // stunnel would otherwise fork away from the client here.
                        QStringLiteral("foreground = yes"), QString(), QStringLiteral("[openvpn]"),
                        QStringLiteral("accept = 127.0.0.1:1194"), QStringLiteral("connect = 10.1.2.3:443")}));
    // It lies in a folder every user can read.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // No group or other permission bits may be set, only the owner's.
    QCOMPARE(file.permissions() & others, QFile::Permissions());
}

void TestOpenVpnConfig::stunnelConfigurationLeavesForeignEntries_data()
{
    QTest::addColumn<QString>("entry");

    QTest::newRow("link to a file") << "link";
    // Opening through it would create the file it names.
    QTest::newRow("link to nothing") << "dangling link";
    QTest::newRow("another user's file") << "foreign file";
}

// Every user may create files in the shared data folder. Whatever someone else
// put at the configuration's name is left as it is, and the configuration is
// not written: the client's text never lands where a link points.
void TestOpenVpnConfig::stunnelConfigurationLeavesForeignEntries()
{
    QFETCH(QString, entry);

    const QString path = Stunnel::configFilePath();
    // The link target lies outside the shared folder.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    const QByteArray original("not stunnel's\n");
    // Removes the entry at the configuration path even when a QVERIFY returns early.
    auto cleanup = qScopeGuard([path] { QFile::remove(path); });
    // Starts each row with nothing at the configuration path.
    QFile::remove(path);
    if (entry != QLatin1String("dangling link")) {
        // A foreign file is written at the configuration path itself; for the link rows the
        // content goes into the target, except for the dangling link, which has none.
        QFile file(entry == QLatin1String("foreign file") ? path : target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    if (entry.endsWith(QLatin1String("link")))
        QVERIFY(QFile::link(target, path));
    // Giving the file to another user and group needs root, so the row is skipped otherwise.
    if (entry == QLatin1String("foreign file") && ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        QSKIP("needs root to give a file to another user");

    Stunnel stunnel;
    LogCapture log;
    // Every row must fail and log the warning instead of writing.
    QVERIFY(!stunnel.writeConfig(server));

    QVERIFY(log.has(QStringLiteral("warning"), QStringLiteral("Stunnel: Can't open stunnel file for writing!")));
    if (entry == QLatin1String("foreign file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The other user's file keeps its original content.
        QCOMPARE(file.readAll(), original);
        return;
    }
    // The link is still in place and still points to the same target.
    QCOMPARE(QFileInfo(path).symLinkTarget(), target);
    if (entry == QLatin1String("dangling link")) {
        // For the dangling link, the target must still not exist afterwards.
        QVERIFY(!QFile::exists(target));
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The target behind the link keeps its original content.
        QCOMPARE(file.readAll(), original);
    }
}

QTEST_GUILESS_MAIN(TestOpenVpnConfig)
#include "tst_openvpnconfig.moc"
