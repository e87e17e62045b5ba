/*
 * Data-driven QtTest cases for the service's command handling, run as plain function calls with no
 * service process. The cases cover parseCommand turning "word: rest" text into a ServiceCommand,
 * CommandText::unquote and baseName on single tokens, ProgramFolder::contains on paths, and
 * OpenVpnTerminator::isClientOpenVpn on a process's command line and executable. Each _data slot
 * declares typed columns and adds named rows. QtTest then calls the matching slot once per row,
 * and that slot fetches the columns by name and compares them with the results.
 */
#include "commandtext.h"
#include "openvpnterminator.h"
#include "programfolder.h"
#include "servicecommand.h"

#include <QtTest>

#include <string>
#include <vector>

// Needed so ServiceCommand::Kind can be a QTest column type and be read back by QFETCH.
Q_DECLARE_METATYPE(ServiceCommand::Kind)

namespace {

// Converts each QString in order, so expected lists can be compared with the
// std::vector<std::string> values the code under test uses; an empty list gives an empty vector.
std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> result;
    for (const QString &item : list)
        result.push_back(item.toStdString());
    return result;
}

} // namespace

// The command text and the tokens it is made of, without a running service.
class TestServiceCommand : public QObject
{
    Q_OBJECT

private slots:
    void parseCommand_data();
    void parseCommand();
    void unquote_data();
    void unquote();
    void baseName_data();
    void baseName();
    void programFolderContains_data();
    void programFolderContains();
    void clientOpenVpn_data();
    void clientOpenVpn();
};

void TestServiceCommand::parseCommand_data()
{
    // Each row must supply these exact types in this order; processId is uint, so the rows write
    // 0u rather than a plain int 0.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<ServiceCommand::Kind>("kind");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<uint>("processId");

    using K = ServiceCommand::Kind;
    // Shared empty argument list for rows whose command has no arguments.
    const QStringList none;
    // The command word must be followed by one more character and then the rest. "init:" with
    // nothing after it fails with kind None, while "init: " succeeds with an empty rest.
    QTest::newRow("init with a word") << "init: connection" << true << K::Init << "" << none << 0u;
    QTest::newRow("init with nothing after the space") << "init: " << true << K::Init << "" << none << 0u;
    QTest::newRow("init without a space") << "init:" << false << K::None << "" << none << 0u;
    QTest::newRow("start without arguments") << "start: /p/prog" << true << K::Start << "/p/prog" << none << 0u;
    // A start needs a program, yet the failed parse already reports kind Start, so the kind is set
    // before the rest is checked.
    QTest::newRow("start with nothing after the space") << "start: " << false << K::Start << "" << none << 0u;
    QTest::newRow("start with arguments")
        << "start: /p/prog a b" << true << K::Start << "/p/prog" << QStringList{"a", "b"} << 0u;
    // Tokens keep their quote characters here; removing them is the separate CommandText::unquote
    // step tested below.
    QTest::newRow("quoted path and argument with spaces keep their quotes")
        << "start: \"/p q/prog\" \"one arg\"" << true << K::Start << "\"/p q/prog\"" << QStringList{"\"one arg\""} << 0u;
    QTest::newRow("apostrophes quote, a double quote inside is ordinary")
        << "start: /p 'a \"b' c" << true << K::Start << "/p" << QStringList{"'a \"b'", "c"} << 0u;
    QTest::newRow("an unclosed quote runs to the end")
        << "start: /p \"a b" << true << K::Start << "/p" << QStringList{"\"a b"} << 0u;
    // Runs of spaces yield no empty tokens, so "  /p   a  " gives program /p and the single
    // argument a.
    QTest::newRow("empty tokens are skipped")
        << "start:  /p   a  " << true << K::Start << "/p" << QStringList{"a"} << 0u;
    QTest::newRow("empty quoted argument") << "start: /p \"\"" << true << K::Start << "/p" << QStringList{"\"\""} << 0u;
    QTest::newRow("atexit") << "atexit: /p x" << true << K::AtExit << "/p" << QStringList{"x"} << 0u;
    QTest::newRow("any character may follow the word") << "start- /p" << true << K::Start << "/p" << none << 0u;
    QTest::newRow("the word needs its extra character") << "start /p" << false << K::None << "" << none << 0u;
    // When the first token is not a known command word, parsing tries the next token, so "hello:
    // start: /p" is a start.
    QTest::newRow("unknown word, the next token is tried")
        << "hello: start: /p" << true << K::Start << "/p" << none << 0u;
    QTest::newRow("no command word at all") << "hello world" << false << K::None << "" << none << 0u;
    QTest::newRow("empty text") << "" << false << K::None << "" << none << 0u;
    // For stop, the id comes from the leading digits only. Zero, no digits and a value too large
    // for the field all fail, and anything after the id is ignored.
    QTest::newRow("stop") << "stop: 42" << true << K::Stop << "" << none << 42u;
    QTest::newRow("stop takes leading digits") << "stop: 12abc" << true << K::Stop << "" << none << 12u;
    QTest::newRow("stop without digits") << "stop: abc" << false << K::Stop << "" << none << 0u;
    QTest::newRow("stop with id 0") << "stop: 0" << false << K::Stop << "" << none << 0u;
    QTest::newRow("stop with an id too large") << "stop: 99999999999999999999999" << false << K::Stop << "" << none << 0u;
    QTest::newRow("stop ignores a tail after the id") << "stop: 7 8" << true << K::Stop << "" << none << 7u;
    QTest::newRow("stop without an id") << "stop: " << false << K::Stop << "" << none << 0u;
    // Text that looks like a special request but has a trailing space is tokenized as an ordinary
    // start, giving the program "<kill".
    QTest::newRow("special request with a trailing space is a start")
        << "start: <kill openvpn> " << true << K::Start << "<kill" << QStringList{"openvpn>"} << 0u;
}

void TestServiceCommand::parseCommand()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(ServiceCommand::Kind, kind);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(uint, processId);

    ServiceCommand command;
    QCOMPARE(::parseCommand(text.toStdString(), command), valid);
    // The kind is compared even for failed parses, because a failure can leave it set (for
    // example, "stop: abc" gives Stop).
    QCOMPARE(command.kind, kind);
    // The remaining columns are only placeholders in rows that fail, so they are checked only for
    // successful parses.
    if (!valid)
        return;
    QCOMPARE(QString::fromStdString(command.program), program);
    QCOMPARE(command.arguments, toStd(arguments));
    QCOMPARE(command.processId, processId);
}

void TestServiceCommand::unquote_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("unquoted");

    // Quote characters are removed wherever they occur in the token, not only at its ends. The
    // other kind of quote inside a quoted part stays, and an unclosed quote runs to the end.
    QTest::newRow("plain") << "/a/b" << "/a/b";
    QTest::newRow("double quoted with a space") << "\"/a b/c\"" << "/a b/c";
    QTest::newRow("apostrophes") << "'x y'" << "x y";
    QTest::newRow("other quote inside is kept") << "'say \"hi\"'" << "say \"hi\"";
    QTest::newRow("quoted part inside a token") << "--opt=\"a b\"" << "--opt=a b";
    QTest::newRow("empty quotes give an empty argument") << "\"\"" << "";
    QTest::newRow("unclosed quote") << "\"abc" << "abc";
}

void TestServiceCommand::unquote()
{
    QFETCH(QString, token);
    QFETCH(QString, unquoted);
    QCOMPARE(QString::fromStdString(Bastion::CommandText::unquote(token.toStdString())), unquoted);
}

void TestServiceCommand::baseName_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");

    QTest::newRow("path") << "/opt/corvale/killswitch" << "killswitch";
    QTest::newRow("quoted path") << "\"/opt/cor vale/openvpn/bin/openvpn\"" << "openvpn";
    QTest::newRow("windows path with extension") << "\"C:\\Program Files\\openvpn.exe\"" << "openvpn";
    QTest::newRow("up to the last dot") << "/x/network-tool.v2.sh" << "network-tool.v2";
    QTest::newRow("dot in a folder only") << "/x.d/dns" << "dns";
    QTest::newRow("no folder") << "dns" << "dns";
}

void TestServiceCommand::baseName()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(Bastion::CommandText::baseName(program.toStdString())), name);
}

void TestServiceCommand::programFolderContains_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("inside");

    // The path is normalized for ".", ".." and repeated separators before it is compared with the
    // folder. "/opt/corvale-evil/dns" is outside despite sharing a prefix, and the folder itself
    // does not count. ".." above the root stays at the root, so "/../../opt/corvale/dns" is
    // inside.
    QTest::newRow("program in the folder") << "/opt/corvale/killswitch" << true;
    QTest::newRow("program in a sub-folder") << "/opt/corvale/openvpn/bin/openvpn" << true;
    QTest::newRow("dot segments resolved") << "/opt/corvale/./openvpn/../dns" << true;
    QTest::newRow("repeated separators") << "/opt//corvale///dns" << true;
    QTest::newRow("climbing out") << "/opt/corvale/../../bin/sh" << false;
    QTest::newRow("climbing out and back in") << "/opt/corvale/../corvale/dns" << true;
    QTest::newRow("sibling with the same prefix") << "/opt/corvale-evil/dns" << false;
    QTest::newRow("the folder itself") << "/opt/corvale/" << false;
    QTest::newRow("system program") << "/bin/sh" << false;
    QTest::newRow("climbing above the root") << "/../../opt/corvale/dns" << true;
}

void TestServiceCommand::programFolderContains()
{
    QFETCH(QString, program);
    QFETCH(bool, inside);
    // This folder is given with a trailing slash; clientOpenVpn builds one without it, so both
    // spellings are exercised.
    const Bastion::ProgramFolder folder("/opt/corvale/");
    QCOMPARE(folder.contains(program.toStdString()), inside);
}

void TestServiceCommand::clientOpenVpn_data()
{
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("matches");

    const QString folderOpenVpn = "/opt/corvale/openvpn/bin/openvpn";
    const QStringList management{"--config", "c.ovpn", "--management", "127.0.0.1", "61973", "--management-client"};
    QTest::newRow("started from the folder") << (QStringList{folderOpenVpn} + management) << "/usr/sbin/openvpn" << true;
    QTest::newRow("started by a path with dot segments")
        << (QStringList{"/opt/corvale/openvpn/../openvpn/bin/openvpn"} + management) << "/usr/sbin/openvpn" << true;
    QTest::newRow("installed as a real file")
        << (QStringList{"openvpn"} + management) << folderOpenVpn << true;
    QTest::newRow("system openvpn with the same port")
        << (QStringList{"/usr/sbin/openvpn"} + management) << "/usr/sbin/openvpn" << false;
    QTest::newRow("another management port")
        << QStringList{folderOpenVpn, "--management", "127.0.0.1", "61974"} << "/usr/sbin/openvpn" << false;
    QTest::newRow("port elsewhere on the command line")
        << QStringList{folderOpenVpn, "--port", "61973"} << "/usr/sbin/openvpn" << false;
    // An empty command line never matches, even when the executable lies inside the folder.
    QTest::newRow("no command line") << QStringList{} << folderOpenVpn << false;
}

void TestServiceCommand::clientOpenVpn()
{
    QFETCH(QStringList, commandLine);
    QFETCH(QString, executable);
    QFETCH(bool, matches);
    const Bastion::OpenVpnTerminator terminator(Bastion::ProgramFolder("/opt/corvale"));
    QCOMPARE(terminator.isClientOpenVpn(toStd(commandLine), executable.toStdString()), matches);
}

// Supplies main() without creating a Qt application object, since none of these checks need an
// event loop.
QTEST_APPLESS_MAIN(TestServiceCommand)
#include "tst_servicecommand.moc"
