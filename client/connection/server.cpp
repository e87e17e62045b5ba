/*
 * Builds servers from the feed and grouping rows for the server lists. It also answers validity,
 * display-name, label and search questions about a row. A grouping row gets a fresh identifier, so
 * no two grouping rows compare equal.
 */
#include "server.h"

#include "servers.h"

#include <QUuid>

Server::Server(const QString &id, const QString &country, const QString &city,
               const QString &name, const QString &ip, int capacity, float cpu)
    : city(city)
    , country(country)
    , ip(ip)
    , name(name)
    , id(id)
    , cpu(cpu)
    , capacity(capacity)
{
    // Without a code the prefix would be a lone space, and every space of the city
    // would go.
    if (!country.isEmpty())
        this->city.remove(country + QLatin1Char(' '), Qt::CaseSensitive);
}

Server::Server(const QString &country, const QString &title)
    : country(country)
    , name(title)
    , id(QUuid::createUuid().toString(QUuid::WithBraces))
    , countryServer(true)
    , serviceHeader(!title.isEmpty())
{
}

bool Server::isValid() const
{
    // This constructor always sets id, so a country row built by it is always valid.
    if (countryServer)
        return !country.isEmpty() || !id.isEmpty();
    return !city.isEmpty() || !country.isEmpty() || !ip.isEmpty() || !name.isEmpty()
        || !id.isEmpty() || capacity != 0;
}

QString Server::countryName() const
{
    // A section header shows its own title. Other rows look up the name for their code, which is
    // empty for a code not in the table.
    return serviceHeader ? name : ::countryName(country);
}

QString Server::label() const
{
    // Uses the code, not the country name: "de, Berlin".
    return QStringLiteral("%1, %2").arg(country, city);
}

bool Server::matches(const QString &phrase) const
{
    // Case-insensitive substring search over the country name, the city and the host name. The IP
    // address is not searched.
    const QString needle = phrase.toLower();
    return countryName().toLower().contains(needle) || city.toLower().contains(needle)
        || name.toLower().contains(needle);
}

bool Server::operator==(const Server &other) const
{
    return city == other.city && country == other.country && ip == other.ip
        && name == other.name && id == other.id && capacity == other.capacity
        && countryServer == other.countryServer && favorite == other.favorite
        && serviceHeader == other.serviceHeader;
}
