/*
 * Works on server lists: lookups by country, address and host name; lists of country codes and
 * names; ordering by country and then city; and favourite marking. It also holds the text tests
 * used across the client. A lookup that finds nothing returns a default Server, the text it was
 * given, or an empty list instead of failing. The country functions at the end pass straight
 * through to Countries.
 */
#include "servers.h"

#include "countries.h"

#include <QHostAddress>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

bool isIPv4Address(const QString &text)
{
    QHostAddress address;
    // setAddress fails on text that is not an address. An IPv6 address parses but is rejected by
    // the protocol check.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool favoriteMatches(const QString &favorite, const Server &server)
{
    // A two-character favourite is read only as a country code. It marks only country rows whose
    // code equals it exactly, case included, and not the feed servers of that country.
    if (isCountryCode(favorite))
        return server.countryServer && server.country == favorite;
    // Otherwise a favourite marks servers whose address or host name equals it exactly.
    return (isIPv4Address(favorite) && server.ip == favorite)
        || (isHostName(favorite) && server.name == favorite);
}

} // namespace

Servers serversForCountry(const Servers &servers, const QString &code)
{
    const QString wanted = code.toLower();
    Servers result;
    // Compares case-insensitively and keeps the input order.
    std::copy_if(servers.cbegin(), servers.cend(), std::back_inserter(result),
                 [&](const Server &server) { return server.country.toLower() == wanted; });
    return result;
}

Server serverForIp(const Servers &servers, const QString &ip)
{
    const auto found = std::find_if(servers.cbegin(), servers.cend(),
                                    [&](const Server &server) { return server.ip == ip; });
    // With no match the result is a default Server. All its fields are empty and capacity is 0, so
    // isValid is false.
    return found != servers.cend() ? *found : Server();
}

QString nameForIp(const Servers &servers, const QString &ip)
{
    // A host name or other non-address text comes back unchanged. So does an address that no
    // server has.
    if (!isIPv4Address(ip))
        return ip;
    const Server server = serverForIp(servers, ip);
    return server.isValid() ? server.name : ip;
}

QString ipForName(const Servers &servers, const QString &text)
{
    const auto found = std::find_if(servers.cbegin(), servers.cend(),
                                    [&](const Server &server) { return server.name == text; });
    // Returns the address of the first server with exactly this name. Otherwise the text comes
    // back as it was, so an address passes through.
    return found != servers.cend() ? found->ip : text;
}

QStringList serverIps(const Servers &servers)
{
    QStringList ips;
    // One entry per server, with duplicates and empty addresses kept.
    ips.reserve(servers.size());
    for (const Server &server : servers)
        ips << server.ip;
    return ips;
}

QStringList countryCodes(const Servers &servers)
{
    QStringList codes;
    for (const Server &server : servers)
        codes << server.country.toLower();
    // Duplicates are removed after lower-casing, so "DE" and "de" become one entry.
    codes.removeDuplicates();
    codes.sort(Qt::CaseSensitive);
    return codes;
}

QStringList countryNames(const Servers &servers)
{
    QStringList codes;
    for (const Server &server : servers)
        codes << server.country;
    // Duplicates are removed on the codes as written. A code missing from the table adds an empty
    // name, which sorts first.
    codes.removeDuplicates();

    QStringList names;
    for (const QString &code : qAsConst(codes))
        names << countryName(code);
    names.sort(Qt::CaseSensitive);
    return names;
}

bool containsServer(const Servers &servers, const Server &server)
{
    // Uses Server::operator==, which ignores the load figure.
    return servers.contains(server);
}

Servers sortServers(const Servers &servers)
{
    Servers sorted;
    sorted.reserve(servers.size());
    // Every server's lower-cased code is in the list exactly once, so each server lands in exactly
    // one group and each country's servers sit together. Input codes "fr" and "de" give the "de"
    // group first.
    for (const QString &code : countryCodes(servers)) {
        Servers country = serversForCountry(servers, code);
        std::sort(country.begin(), country.end(), [](const Server &a, const Server &b) {
            // Compares UTF-16 code units, so an upper-case city sorts before a lower-case one:
            // "Zurich" before "aachen".
            return QString::compare(a.city, b.city, Qt::CaseSensitive) < 0;
        });
        sorted << country;
    }
    return sorted;
}

void markFavorites(Servers &servers, const QStringList &favorites)
{
    for (Server &server : servers) {
        // Every flag is set again from the list, so a server that no longer matches any favourite
        // is cleared.
        server.favorite = std::any_of(favorites.cbegin(), favorites.cend(),
                                      [&](const QString &favorite) {
                                          return favoriteMatches(favorite, server);
                                      });
    }
}

void setFavoriteForIp(Servers &servers, const QString &ip, bool on)
{
    // Only IPv4 text is acted on; a host name changes nothing here.
    if (!isIPv4Address(ip))
        return;
    for (Server &server : servers) {
        if (server.ip == ip)
            server.favorite = on;
    }
}

bool isCountryCode(const QString &text)
{
    // Only the length is tested: "US", "us" and "12" all count as country codes.
    return text.size() == 2;
}

bool isHostName(const QString &text)
{
    // Two-character text is never a host name, so favoriteMatches never reads one favourite both
    // ways.
    if (isCountryCode(text))
        return false;
    QUrl url;
    url.setHost(text, QUrl::DecodedMode);
    return url.isValid() && !url.host().isEmpty();
}

bool isUuid(const QString &text)
{
    // fromString accepts the text with or without braces and returns the nil UUID when it cannot
    // parse it.
    if (!QUuid::fromString(text).isNull())
        return true;
    // The nil UUID parses as well but cannot be told from a failed parse by value.
    const QUuid nil;
    return text == nil.toString(QUuid::WithBraces) || text == nil.toString(QUuid::WithoutBraces);
}

bool isServerAvailable(const QString &cpuText)
{
    // Only the exact text "0.00" counts as unavailable; "0" or "0.0" count as available.
    return cpuText != QLatin1String("0.00");
}

QString locationText(const QString &address, const QString &place, bool vpn)
{
    // With vpn set the text starts with "VPN ", as in "VPN location in 'Paris' (<address>)".
    return QStringLiteral("%1location in '%2' (%3)")
        .arg(vpn ? QStringLiteral("VPN ") : QString(), place, address);
}

QString countryName(const QString &code)
{
    return Countries::name(code);
}

QString countryCode(const QString &name)
{
    return Countries::code(name);
}

bool isKnownCountry(const QString &code)
{
    return Countries::contains(code);
}
