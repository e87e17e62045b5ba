/*
 * Tests the record types of the connection layer: Account and the WireGuard configuration text it
 * builds, Server rows built from the server feed, the free functions over Servers lists (sorting,
 * lookups, favourites, country codes and names), the text classifiers, ConnectionState texts, and
 * registration of the types by name. The helpers in the anonymous namespace build an Account with
 * fixed user and dates, and feed Servers whose address is passed as both the first and fifth
 * constructor argument. Each table row therefore changes only the field under test. initTestCase
 * registers the record types before any case runs.
 */
#include "account.h"
#include "connectionstate.h"
#include "recordtypes.h"
#include "server.h"
#include "servers.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Only this exact spelling marks an account disabled; accountValidity shows that other letter
// cases do not.
const QString disabled = QStringLiteral("Disabled");

// The tunnel address and private key default to valid values, so a refusal row can blank just one
// of them. The last argument is a peer key as the backend would send it;
// accountAlwaysUsesBuiltInServerKey shows it is not used.
Account account(quint64 id, const QString &status, const QString &wgIp = QStringLiteral("10.9.0.7"),
                const QString &wgPrivateKey = QStringLiteral("cGkmB3Zjl1zuSYJxxTIhisW2TL5hFStrFfBxIxw9RTM="))
{
    return Account(id, QStringLiteral("alice"), status, QStringLiteral("2024-01-02"),
                   QStringLiteral("2023-05-06"), wgIp, wgPrivateKey,
                   QStringLiteral("backendServerKeyThatMustNotBeUsed000000000="));
}

Server feedServer(const QString &country, const QString &city, const QString &ip,
                  const QString &name)
{
    // Every feed server gets the same numbers 100 and 12.5, so equality and sorting cases depend
    // only on the text fields.
    return Server(ip, country, city, name, ip, 100, 12.5f);
}

// Collects label() for each row in list order; the expected lists show a label as code, comma and
// city, for example "de, Berlin".
QStringList labels(const Servers &servers)
{
    QStringList result;
    for (const Server &server : servers)
        result << server.label();
    return result;
}

// Only rows with the favorite flag set, kept in list order so the expected lists can be compared
// directly.
QStringList favoriteLabels(const Servers &servers)
{
    QStringList result;
    for (const Server &server : servers) {
        if (server.favorite)
            result << server.label();
    }
    return result;
}

// A country row for Germany followed by its two servers, and one server elsewhere.
Servers favoritesFixture()
{
    // A Server built from a code alone is a country grouping row (see groupingRows). The city
    // "(row)" gives it the label "de, (row)", which tells it apart from the two German servers in
    // the favourites expectations.
    Server germany(QStringLiteral("de"));
    germany.city = QStringLiteral("(row)");
    return {germany,
            feedServer("de", "Berlin", "192.0.2.1", "de1.example.net"),
            feedServer("de", "Munich", "192.0.2.2", "de2.example.net"),
            feedServer("us", "Chicago", "198.51.100.7", "us1.example.net")};
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void accountValidity_data();
    void accountValidity();
    void accountAlwaysUsesBuiltInServerKey();
    void wireGuardConfigText();
    void wireGuardConfigRefused_data();
    void wireGuardConfigRefused();

    void feedCityCleanup_data();
    void feedCityCleanup();
    void groupingRows();
    void equalityIgnoresLoad_data();
    void equalityIgnoresLoad();
    void matchesPhrase_data();
    void matchesPhrase();

    void addressLookups_data();
    void addressLookups();
    void sortingByCountryThenCity();
    void countryCodesAndNames();
    void markFavorites_data();
    void markFavorites();
    void setFavoriteForIp();

    void textTests_data();
    void textTests();
    void serverAvailability_data();
    void serverAvailability();
    void locationText_data();
    void locationText();

    void stateTexts_data();
    void stateTexts();

    void countryTable_data();
    void countryTable();

    void recordTypesTravelByName();
};

void TestRecords::initTestCase()
{
    // Runs before every case, so recordTypesTravelByName can look the types up by name.
    registerRecordTypes();
}

void TestRecords::accountValidity_data()
{
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("valid");

    QTest::newRow("active") << quint64(42) << "Active" << true;
    QTest::newRow("no status") << quint64(42) << "" << true;
    QTest::newRow("disabled") << quint64(42) << "Disabled" << false;
    // The status comparison is case-sensitive, so "disabled" leaves the account enabled.
    QTest::newRow("disabled in other case is enabled") << quint64(42) << "disabled" << true;
    QTest::newRow("DISABLED in other case is enabled") << quint64(42) << "DISABLED" << true;
    // An id of 0 means there is no account, whatever the status.
    QTest::newRow("no account") << quint64(0) << "Active" << false;
    QTest::newRow("no account, disabled") << quint64(0) << "Disabled" << false;
    // The largest id is still valid; validity does not depend on the id's size beyond its being
    // non-zero.
    QTest::newRow("largest id") << std::numeric_limits<quint64>::max() << "Active" << true;
}

void TestRecords::accountValidity()
{
    QFETCH(quint64, id);
    QFETCH(QString, status);
    QFETCH(bool, valid);

    QCOMPARE(account(id, status).isValid(), valid);
}

void TestRecords::accountAlwaysUsesBuiltInServerKey()
{
    const QString key = Account::builtInServerPublicKey();
    // 44 base64 characters decode to exactly 32 bytes; AbortOnBase64DecodingErrors makes a
    // malformed key decode to an empty array, which fails the size check.
    QCOMPARE(key.size(), 44);
    QCOMPARE(QByteArray::fromBase64(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size(), 32);

    const Account fromBackend = account(7, QStringLiteral("Active"));
    // The peer key passed in from the backend is replaced by the built-in one.
    QCOMPARE(fromBackend.wgPeerPublicKey, key);

    // A default-constructed Account does not get the built-in key and is invalid because its id is
    // 0.
    const Account empty;
    QCOMPARE(empty.id, quint64(0));
    QVERIFY(empty.wgPeerPublicKey.isEmpty());
    QVERIFY(!empty.isValid());
}

void TestRecords::wireGuardConfigText()
{
    const Account subscriber = account(7, QStringLiteral("Active"));
    // The tunnel address gets a /32 suffix, the endpoint (passed without a port) gets ":55888"
    // appended, and AllowedIPs covers every IPv4 and IPv6 address.
    const QString expected = QStringLiteral(
        "[Interface]\n"
        "PrivateKey = cGkmB3Zjl1zuSYJxxTIhisW2TL5hFStrFfBxIxw9RTM=\n"
        "Address = 10.9.0.7/32\n"
        "DNS = 172.16.0.1\n"
        "\n"
        "[Peer]\n"
        "PublicKey = %1\n"
        "AllowedIPs = 0.0.0.0/0, ::/0\n"
        "Endpoint = 192.0.2.10:55888\n")
        .arg(Account::builtInServerPublicKey());

    // Arguments are the DNS server first, then the endpoint.
    QCOMPARE(subscriber.wireGuardConfig(QStringLiteral("172.16.0.1"), QStringLiteral("192.0.2.10")),
             expected);
}

void TestRecords::wireGuardConfigRefused_data()
{
    QTest::addColumn<Account>("subscriber");
    QTest::addColumn<QString>("dnsServer");
    QTest::addColumn<QString>("endpoint");

    const QString dns = QStringLiteral("172.16.0.1");
    const QString endpoint = QStringLiteral("192.0.2.10");

    // Each refused row must yield no text at all rather than a partial file.
    QTest::newRow("disabled account") << account(7, disabled) << dns << endpoint;
    QTest::newRow("no account") << account(0, "Active") << dns << endpoint;
    QTest::newRow("no tunnel address") << account(7, "Active", "") << dns << endpoint;
    QTest::newRow("no private key") << account(7, "Active", "10.9.0.7", "") << dns << endpoint;
    QTest::newRow("no endpoint") << account(7, "Active") << dns << "";
    // Each of these would smuggle its own lines into the file the tunnel is set up from.
    QTest::newRow("endpoint with an extra peer")
        << account(7, "Active") << dns << "192.0.2.10:55888\n[Peer]\nPublicKey = x";
    QTest::newRow("tunnel address with a line break")
        << account(7, "Active", "10.9.0.7\r\nDNS = 203.0.113.1") << dns << endpoint;
    QTest::newRow("DNS server with a line break")
        << account(7, "Active") << "172.16.0.1\nAllowedIPs = 10.0.0.0/8" << endpoint;
}

void TestRecords::wireGuardConfigRefused()
{
    QFETCH(Account, subscriber);
    QFETCH(QString, dnsServer);
    QFETCH(QString, endpoint);

    // Refusal shows up only as an empty string.
    QVERIFY(subscriber.wireGuardConfig(dnsServer, endpoint).isEmpty());
}

void TestRecords::feedCityCleanup_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("stored");

    // The code followed by a space is dropped, so "DE Frankfurt" becomes "Frankfurt".
    QTest::newRow("code prefix dropped") << "DE" << "DE Frankfurt" << "Frankfurt";
    QTest::newRow("plain city") << "DE" << "Frankfurt" << "Frankfurt";
    // With no space after it, "US" at the end is kept.
    QTest::newRow("code at the end stays") << "US" << "New York US" << "New York US";
    // The match is case-sensitive: "de " is not the "DE" code.
    QTest::newRow("prefix in other case stays") << "DE" << "de Frankfurt" << "de Frankfurt";
    // The code is dropped wherever it occurs: "GB London GB Docklands" becomes "London Docklands".
    QTest::newRow("every occurrence dropped") << "GB" << "GB London GB Docklands" << "London Docklands";
    // With an empty code the only thing left to drop would be a lone space; this row shows the
    // spaces in the city survive.
    QTest::newRow("no code keeps the spaces") << "" << "New York" << "New York";
}

void TestRecords::feedCityCleanup()
{
    QFETCH(QString, country);
    QFETCH(QString, city);
    QFETCH(QString, stored);

    const Server server(QStringLiteral("192.0.2.1"), country, city, QStringLiteral("vpn.example.net"),
                        QStringLiteral("192.0.2.1"), 10, 1.5f);
    QCOMPARE(server.city, stored);
    // The country code itself is stored unchanged, letter case included.
    QCOMPARE(server.country, country);
}

void TestRecords::groupingRows()
{
    // Grouping rows get a generated id in braced lower-case UUID form, because they have no
    // address to serve as one.
    const QRegularExpression bracedUuid(QStringLiteral(
        "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

    const Server countryRow(QStringLiteral("de"));
    QVERIFY(countryRow.countryServer);
    QVERIFY(!countryRow.serviceHeader);
    QVERIFY(countryRow.name.isEmpty());
    QVERIFY2(bracedUuid.match(countryRow.id).hasMatch(), qPrintable(countryRow.id));
    QVERIFY(countryRow.isValid());
    // countryName() looks the code up in the country table.
    QCOMPARE(countryRow.countryName(), QStringLiteral("Germany"));

    // The two-argument form builds a section header; countryName() returns the given title, since
    // "*1" has no table entry.
    const Server header(QStringLiteral("*1"), QStringLiteral("Favorite Servers"));
    QVERIFY(header.countryServer);
    QVERIFY(header.serviceHeader);
    QCOMPARE(header.countryName(), QStringLiteral("Favorite Servers"));
    // Generated ids differ between rows.
    QVERIFY(header.id != countryRow.id);

    // A default Server is invalid, while the grouping row above is valid even though its name is
    // empty.
    QVERIFY(!Server().isValid());
}

void TestRecords::equalityIgnoresLoad_data()
{
    QTest::addColumn<Server>("other");
    QTest::addColumn<bool>("equal");

    const Server base = feedServer("de", "Berlin", "192.0.2.1", "de1.example.net");
    // Copies base and applies a single change, so each row differs from base in exactly one field.
    auto changed = [&](auto change) {
        Server server = base;
        change(server);
        return server;
    };

    QTest::newRow("same") << base << true;
    // The load (cpu) is the only field equality ignores; every other field listed below makes
    // servers unequal.
    QTest::newRow("other load") << changed([](Server &s) { s.cpu = 99.0f; }) << true;
    QTest::newRow("other city") << changed([](Server &s) { s.city = "Hamburg"; }) << false;
    QTest::newRow("other ip") << changed([](Server &s) { s.ip = "192.0.2.9"; }) << false;
    QTest::newRow("other id") << changed([](Server &s) { s.id = "192.0.2.9"; }) << false;
    QTest::newRow("other capacity") << changed([](Server &s) { s.capacity = 5; }) << false;
    QTest::newRow("favourite") << changed([](Server &s) { s.favorite = true; }) << false;
    QTest::newRow("grouping row") << changed([](Server &s) { s.countryServer = true; }) << false;
    QTest::newRow("header") << changed([](Server &s) { s.serviceHeader = true; }) << false;
}

void TestRecords::equalityIgnoresLoad()
{
    QFETCH(Server, other);
    QFETCH(bool, equal);

    const Server base = feedServer("de", "Berlin", "192.0.2.1", "de1.example.net");
    QCOMPARE(base == other, equal);
    // containsServer uses the same equality, so a server whose load has changed is still found in
    // a list.
    QCOMPARE(containsServer({feedServer("us", "Chicago", "198.51.100.7", "us1"), base}, other),
             equal);
}

void TestRecords::matchesPhrase_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("matches");

    // Matching is a case-insensitive substring search over country name, city and host name;
    // "GERM" matches "Germany".
    QTest::newRow("country name, any case") << "GERM" << true;
    QTest::newRow("city") << "berl" << true;
    QTest::newRow("host name") << "DE1.example" << true;
    QTest::newRow("country code alone is not searched") << "fr" << false;
    QTest::newRow("nothing in common") << "tokyo" << false;
}

void TestRecords::matchesPhrase()
{
    QFETCH(QString, phrase);
    QFETCH(bool, matches);

    QCOMPARE(feedServer("de", "Berlin", "192.0.2.1", "de1.example.net").matches(phrase), matches);
}

void TestRecords::addressLookups_data()
{
    QTest::addColumn<Servers>("servers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");

    // Lookups here go by address only.
    const Servers servers{feedServer("de", "Berlin", "192.0.2.1", "de1.example.net"),
                          feedServer("us", "Chicago", "198.51.100.7", "us1.example.net")};

    QTest::newRow("known address") << servers << "198.51.100.7" << "us1.example.net" << true;
    // An unknown address comes back unchanged from nameForIp.
    QTest::newRow("unknown address") << servers << "203.0.113.5" << "203.0.113.5" << false;
    QTest::newRow("empty list") << Servers() << "192.0.2.1" << "192.0.2.1" << false;
    // A host name is not an address key: nameForIp returns it unchanged and serverForIp finds
    // nothing.
    QTest::newRow("host name passes through") << servers << "de1.example.net" << "de1.example.net" << false;

    // An entry whose address field holds a host name is never looked at for a host name.
    const Servers odd{Server("odd.example.net", "de", "Berlin", "other.example.net",
                             "odd.example.net", 1, 0.0f)};
    // serverForIp finds this entry by its exact text, yet nameForIp still returns that text rather
    // than the entry's name.
    QTest::newRow("host name is not searched") << odd << "odd.example.net" << "odd.example.net" << true;
}

void TestRecords::addressLookups()
{
    QFETCH(Servers, servers);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, found);

    QCOMPARE(nameForIp(servers, text), name);

    const Server server = serverForIp(servers, text);
    QCOMPARE(server.isValid(), found);
    // A miss returns a default Server, compared as a whole.
    if (!found)
        QCOMPARE(server, Server());
}

void TestRecords::sortingByCountryThenCity()
{
    // Codes in mixed case and a lower-case city are included to pin down the sort order.
    const Servers feed{feedServer("us", "New York", "198.51.100.1", "us1"),
                       feedServer("DE", "Munich", "192.0.2.2", "de2"),
                       feedServer("de", "Berlin", "192.0.2.1", "de1"),
                       feedServer("at", "Vienna", "203.0.113.1", "at1"),
                       feedServer("us", "Chicago", "198.51.100.2", "us2"),
                       feedServer("us", "atlanta", "198.51.100.3", "us3")};

    // Case-sensitive order: upper-case cities before lower-case ones.
    QCOMPARE(labels(sortServers(feed)),
             QStringList({"at, Vienna", "de, Berlin", "DE, Munich", "us, Chicago", "us, New York",
                          "us, atlanta"}));
    // An empty list sorts to an empty list.
    QVERIFY(sortServers(Servers()).isEmpty());

    // serversForCountry matches the code without regard to case and keeps feed order, which is why
    // Munich comes before Berlin.
    QCOMPARE(labels(serversForCountry(feed, QStringLiteral("De"))),
             QStringList({"DE, Munich", "de, Berlin"}));
    // serverIps gives one entry per server.
    QCOMPARE(serverIps(feed).size(), feed.size());
    QCOMPARE(ipForName(feed, QStringLiteral("us2")), QStringLiteral("198.51.100.2"));
    // An unknown name comes back unchanged, the same way nameForIp handles an unknown address.
    QCOMPARE(ipForName(feed, QStringLiteral("nowhere")), QStringLiteral("nowhere"));
}

void TestRecords::countryCodesAndNames()
{
    const Servers feed{feedServer("US", "Chicago", "198.51.100.2", "us2"),
                       feedServer("de", "Berlin", "192.0.2.1", "de1"),
                       feedServer("us", "New York", "198.51.100.1", "us1"),
                       feedServer("zz", "Nowhere", "203.0.113.9", "zz1")};

    // countryCodes lower-cases, removes duplicates and sorts: "US", "de", "us", "zz" become de,
    // us, zz.
    QCOMPARE(countryCodes(feed), QStringList({"de", "us", "zz"}));
    // Codes are made distinct before they are lower-cased, so "US" and "us" both count;
    // the unknown code gives an empty name.
    QCOMPARE(countryNames(feed), QStringList({"", "Germany", "United States", "United States"}));
    // countryCode maps a name to a code; an unknown name gives an empty string.
    QVERIFY(countryCode(QStringLiteral("Atlantis")).isEmpty());
}

void TestRecords::markFavorites_data()
{
    QTest::addColumn<QStringList>("favorites");
    QTest::addColumn<QStringList>("marked");

    QTest::newRow("none") << QStringList() << QStringList();
    // A country code marks only the grouping row, not the servers in that country.
    QTest::newRow("country marks only its row") << QStringList{"de"} << QStringList{"de, (row)"};
    // Country favourites match case-sensitively, so "DE" marks nothing.
    QTest::newRow("country in other case") << QStringList{"DE"} << QStringList();
    // An address marks only the server with that address.
    QTest::newRow("address") << QStringList{"192.0.2.2"} << QStringList{"de, Munich"};
    // A host name marks the server with that name.
    QTest::newRow("host name") << QStringList{"us1.example.net"} << QStringList{"us, Chicago"};
    QTest::newRow("mixed") << QStringList{"de", "192.0.2.1", "us1.example.net"}
                           << QStringList{"de, (row)", "de, Berlin", "us, Chicago"};
    // Unknown and empty entries mark nothing and cause no error.
    QTest::newRow("unknown entries") << QStringList{"fr", "203.0.113.1", "x.example.net", ""}
                                     << QStringList();
}

void TestRecords::markFavorites()
{
    QFETCH(QStringList, favorites);
    QFETCH(QStringList, marked);

    Servers servers = favoritesFixture();
    // Marks from an earlier call must not survive.
    for (Server &server : servers)
        server.favorite = true;

    ::markFavorites(servers, favorites);
    // The marks are compared after every row was pre-set to favourite, so only the listed rows may
    // remain marked.
    QCOMPARE(favoriteLabels(servers), marked);
}

void TestRecords::setFavoriteForIp()
{
    Servers servers = favoritesFixture();
    // A second server with the same address as Berlin.
    servers << feedServer("de", "Berlin (second entry)", "192.0.2.1", "de1b.example.net");

    ::setFavoriteForIp(servers, QStringLiteral("192.0.2.1"), true);
    // Marking by address marks every server with that address.
    QCOMPARE(favoriteLabels(servers), QStringList({"de, Berlin", "de, Berlin (second entry)"}));

    ::setFavoriteForIp(servers, QStringLiteral("de1.example.net"), false);
    // Clearing by host name changes nothing: setFavoriteForIp matches on the address only.
    QCOMPARE(favoriteLabels(servers), QStringList({"de, Berlin", "de, Berlin (second entry)"}));

    ::setFavoriteForIp(servers, QStringLiteral("192.0.2.1"), false);
    // Clearing by the address clears both servers.
    QVERIFY(favoriteLabels(servers).isEmpty());
}

void TestRecords::textTests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("countryCode");
    QTest::addColumn<bool>("hostName");
    QTest::addColumn<bool>("uuid");

    QTest::newRow("country code") << "de" << true << false << false;
    QTest::newRow("upper-case code") << "DE" << true << false << false;
    // A section marker counts as a country code, since both key grouping rows.
    QTest::newRow("section marker") << "*1" << true << false << false;
    QTest::newRow("dotted host name") << "vpn1.example.net" << false << true << false;
    // A single label with no dot still counts as a host name, and so does an address.
    QTest::newRow("single label") << "localhost" << false << true << false;
    QTest::newRow("address") << "192.0.2.1" << false << true << false;
    QTest::newRow("blanks") << "not a host" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
    QTest::newRow("braced uuid") << "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}" << false << false << true;
    // Without braces a UUID passes both as a host name and as a UUID; with braces it is only a
    // UUID.
    QTest::newRow("plain uuid") << "67c8770b-44f1-410a-ab9a-f9b5446f13ee" << false << true << true;
    // The all-zero UUID is accepted by its form alone.
    QTest::newRow("nil uuid") << "{00000000-0000-0000-0000-000000000000}" << false << false << true;
    // A truncated UUID fails all three tests.
    QTest::newRow("broken uuid") << "{67c8770b-44f1-410a-ab9a}" << false << false << false;
}

void TestRecords::textTests()
{
    QFETCH(QString, text);
    QFETCH(bool, countryCode);
    QFETCH(bool, hostName);
    QFETCH(bool, uuid);

    QCOMPARE(isCountryCode(text), countryCode);
    QCOMPARE(isHostName(text), hostName);
    QCOMPARE(isUuid(text), uuid);
}

void TestRecords::serverAvailability_data()
{
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<bool>("available");

    // Only the exact text "0.00" means switched off; "0.0" and an empty value both count as
    // available.
    QTest::newRow("switched off") << "0.00" << false;
    QTest::newRow("zero written otherwise") << "0.0" << true;
    QTest::newRow("loaded") << "37.25" << true;
    QTest::newRow("missing") << "" << true;
}

void TestRecords::serverAvailability()
{
    QFETCH(QString, cpu);
    QFETCH(bool, available);

    QCOMPARE(isServerAvailable(cpu), available);
}

void TestRecords::locationText_data()
{
    QTest::addColumn<bool>("vpn");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    // The vpn flag only adds the "VPN " prefix.
    QTest::newRow("vpn") << true << "de" << "VPN location in 'de' (192.0.2.1)";
    QTest::newRow("own") << false << "de" << "location in 'de' (192.0.2.1)";
    // A place containing "%3" appears literally, so the place text is not filled in as a format
    // argument a second time.
    QTest::newRow("place with a placeholder") << false << "%3" << "location in '%3' (192.0.2.1)";
}

void TestRecords::locationText()
{
    QFETCH(bool, vpn);
    QFETCH(QString, place);
    QFETCH(QString, text);

    QCOMPARE(::locationText(QStringLiteral("192.0.2.1"), place, vpn), text);
}

void TestRecords::stateTexts_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("display");

    QTest::newRow("Disconnected") << int(ConnectionState::Disconnected) << "Disconnected" << "Disconnected";
    QTest::newRow("Preparing") << int(ConnectionState::Preparing) << "Preparing" << "Preparing";
    // The display text adds "..." to the ongoing states and "!" to Error.
    QTest::newRow("Connecting") << int(ConnectionState::Connecting) << "Connecting" << "Connecting...";
    QTest::newRow("Connected") << int(ConnectionState::Connected) << "Connected" << "Connected";
    QTest::newRow("Disconnecting") << int(ConnectionState::Disconnecting) << "Disconnecting" << "Disconnecting...";
    QTest::newRow("Reconnecting") << int(ConnectionState::Reconnecting) << "Reconnecting" << "Reconnecting...";
    QTest::newRow("Error") << int(ConnectionState::Error) << "Error" << "Error!";
    QTest::newRow("Unknown") << int(ConnectionState::Unknown) << "Unknown" << "Unknown";
    // Ids outside the enum, above or below it, fall back to "Unknown".
    QTest::newRow("past the end") << 8 << "Unknown" << "Unknown";
    QTest::newRow("negative") << -1 << "Unknown" << "Unknown";
}

void TestRecords::stateTexts()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(QString, display);

    QCOMPARE(ConnectionState::toString(id), name);
    // The quoted form wraps the same name in single quotes.
    QCOMPARE(ConnectionState::toString(id, true), QStringLiteral("'%1'").arg(name));
    QCOMPARE(ConnectionState::toDisplayText(id), display);
}

void TestRecords::countryTable_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");

    QTest::newRow("de") << "de" << "Germany";
    QTest::newRow("upper case") << "DE" << "Germany";
    // The table gives display names, for example "United States" for us.
    QTest::newRow("words split") << "us" << "United States";
    QTest::newRow("gb") << "gb" << "United Kingdom";
    QTest::newRow("unknown") << "zz" << "";
    QTest::newRow("empty") << "" << "";
}

void TestRecords::countryTable()
{
    QFETCH(QString, code);
    QFETCH(QString, name);

    QCOMPARE(countryName(code), name);
    // isKnownCountry agrees exactly with having a non-empty name.
    QCOMPARE(isKnownCountry(code), !name.isEmpty());
    if (!name.isEmpty())
        QCOMPARE(countryCode(name), code.toLower());
}

void TestRecords::recordTypesTravelByName()
{
    // QMetaType::type looks a type up by its registered name, so ConnectionState::Id must be
    // registered under its qualified name.
    for (const char *name : {"Account", "Server", "Servers", "ConnectionState::Id"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    const Servers servers{feedServer("de", "Berlin", "192.0.2.1", "de1")};
    // A Servers list survives a QVariant round trip unchanged.
    QCOMPARE(QVariant::fromValue(servers).value<Servers>(), servers);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
