/*
 * The file compares the templates in the client's resources with the key and certificate files
 * named at build time by CORVALE_OPENVPN_CA_FILE and CORVALE_OPENVPN_TLS_CRYPT_KEY_FILE. Helpers
 * read a file, normalise it to CR LF with a single final line break, wrap the key and the
 * certificate in the tls-crypt and ca blocks the templates end with, and split text into lines
 * without their CRs. The expected line counts of the .ovpn templates are derived from those
 * blocks, so a different certificate length does not break the test.
 */
#include <QFile>
#include <QtTest>

// The configuration templates compiled into the client: CR LF everywhere, the
// expected number of lines, and the placeholders the engines fill in.
class TestConfigResources : public QObject
{
    Q_OBJECT

private slots:
    void templateShape_data();
    void templateShape();
    void keyAndCertificateInsertedUnchanged_data();
    void keyAndCertificateInsertedUnchanged();
    void stealthTemplateDiffersOnlyInRemoteAndManagement();
};

namespace {

// An unreadable file gives empty bytes, which templateShape reports as a missing resource.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Example: "a\r\nb\n\n" becomes "a\nb\n\n", then "a\nb", then "a\r\nb" and finally "a\r\nb\r\n".
// An empty input gives "\r\n".
QByteArray withCrLf(QByteArray text)
{
    // Turning CR LF into LF first keeps the later replacement from producing CR CR LF.
    text.replace("\r\n", "\n");
    while (text.endsWith('\n'))
        text.chop(1);
    text.replace("\n", "\r\n");
    return text + "\r\n";
}

QByteArray configuredCertificate()
{
    return withCrLf(readAll(QStringLiteral(CORVALE_OPENVPN_CA_FILE)));
}

QByteArray configuredTlsCryptKey()
{
    return withCrLf(readAll(QStringLiteral(CORVALE_OPENVPN_TLS_CRYPT_KEY_FILE)));
}

QByteArray tlsCryptBlock()
{
    // The key already ends in CR LF, so the extra CR LF leaves one empty line before the closing
    // tag.
    return "<tls-crypt>\r\n" + configuredTlsCryptKey() + "\r\n</tls-crypt>\r\n";
}

QByteArray caBlock()
{
    return "<ca>\r\n" + configuredCertificate() + "\r\n</ca>\r\n";
}

// The text must end in CR LF: the empty piece after the last LF is dropped, and each line loses
// its final CR. An empty text gives no lines.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // after the final line break
    for (QByteArray &line : lines)
        line.chop(1); // the CR
    return lines;
}

} // namespace

void TestConfigResources::templateShape_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("expectedLines");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // The two blocks make 24 + 16 lines with the development key and certificate,
    // so 59 and 58 lines in all; another certificate may be longer or shorter.
    const int blockLines = linesOf(tlsCryptBlock()).size() + linesOf(caBlock()).size();
    const QStringList remotePlaceholders{"<SERVER>", "<PORT>", "<PROTOCOL>"};

    // 19 lines of options plus the two blocks.
    QTest::newRow("general.ovpn") << ":/resources/config/general.ovpn" << 19 + blockLines
                                  << remotePlaceholders + QStringList{"<ADDITIONAL_DATA>", "management 127.0.0.1 61973\r\n"}
                                  << QStringList{"@"};
    // The stealth template has one line fewer because it has no management line.
    QTest::newRow("stunnel.ovpn") << ":/resources/config/stunnel.ovpn" << 18 + blockLines
                                  << QStringList{"<ADDITIONAL_DATA>", "\r\nremote 127.0.0.1 1194 tcp\r\n"}
                                  << remotePlaceholders + QStringList{"management", "@"};
    // The stunnel configuration has no key or certificate blocks, so its count is fixed.
    QTest::newRow("stunnel.conf") << ":/resources/config/stunnel.conf" << 9
                                  << QStringList{"\r\n<ADVANCED_OPTIONS>\r\n", "connect = <HOSTNAME>:443\r\n"}
                                  << QStringList{"foreground"};
}

void TestConfigResources::templateShape()
{
    QFETCH(QString, resource);
    QFETCH(int, expectedLines);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const QByteArray text = readAll(resource);
    QVERIFY2(!text.isEmpty(), qPrintable(resource + " is missing"));

    QVERIFY2(text.endsWith("\r\n"), "the last line must end in CR LF");
    // Together with the next check, every LF and every CR has to be part of a CR LF pair, so no
    // bare line ends are left.
    QCOMPARE(text.count('\n'), text.count("\r\n"));
    QCOMPARE(text.count('\r'), text.count("\r\n"));
    // linesOf can be trusted here only because the checks above ensured CR LF endings.
    QCOMPARE(linesOf(text).size(), expectedLines);

    for (const QString &needle : present)
        QVERIFY2(text.contains(needle.toLatin1()), qPrintable(needle + " is missing"));
    for (const QString &needle : absent)
        QVERIFY2(!text.contains(needle.toLatin1()), qPrintable(needle + " must not be there"));
}

void TestConfigResources::keyAndCertificateInsertedUnchanged_data()
{
    QTest::addColumn<QString>("resource");
    QTest::newRow("general.ovpn") << ":/resources/config/general.ovpn";
    QTest::newRow("stunnel.ovpn") << ":/resources/config/stunnel.ovpn";
}

void TestConfigResources::keyAndCertificateInsertedUnchanged()
{
    QFETCH(QString, resource);
    const QByteArray text = readAll(resource);

    // openvpn reads the blocks up to their closing tags: after the options
    // (two empty lines), the key, one empty line, then the certificate last.
    QVERIFY(text.endsWith("\r\n\r\n" + tlsCryptBlock() + "\r\n" + caBlock()));
    // The placeholder sits on its own line, followed by one empty line and then the key block.
    QVERIFY(text.contains("\r\n<ADDITIONAL_DATA>\r\n\r\n<tls-crypt>\r\n"));

    const QList<QByteArray> key = linesOf(configuredTlsCryptKey());
    QVERIFY(key.contains("# 2048 bit OpenVPN static key"));
    QVERIFY(configuredCertificate().startsWith("-----BEGIN CERTIFICATE-----\r\n"));
}

void TestConfigResources::stealthTemplateDiffersOnlyInRemoteAndManagement()
{
    QList<QByteArray> general = linesOf(readAll(QStringLiteral(":/resources/config/general.ovpn")));
    const QList<QByteArray> stealth = linesOf(readAll(QStringLiteral(":/resources/config/stunnel.ovpn")));
    // More than four lines keeps the takeAt and at calls below within range.
    QVERIFY(general.size() > 4);

    // Taking out the management line moves the remote line up to index 2. With the local stunnel
    // endpoint put in its place, the rest must match the stealth template line for line.
    QCOMPARE(general.takeAt(2), QByteArray("management 127.0.0.1 61973"));
    QCOMPARE(general.at(2), QByteArray("remote <SERVER> <PORT> <PROTOCOL>"));
    general[2] = "remote 127.0.0.1 1194 tcp";
    QCOMPARE(stealth, general);
}

QTEST_GUILESS_MAIN(TestConfigResources)
#include "tst_configresources.moc"
