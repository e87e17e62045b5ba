#pragma once

#include "server.h"

#include <QMetaType>
#include <QStringList>
#include <QVector>

// An ordered list of servers, as the feed parser, the connection core and the server
// lists exchange it.
using Servers = QVector<Server>;

Q_DECLARE_METATYPE(Servers)

// Lookups. Country codes are compared without regard to case, addresses and host
// names exactly.
Servers serversForCountry(const Servers &servers, const QString &code);
Server serverForIp(const Servers &servers, const QString &ip);
QString nameForIp(const Servers &servers, const QString &ip);
QString ipForName(const Servers &servers, const QString &text);
QStringList serverIps(const Servers &servers);
QStringList countryCodes(const Servers &servers);
QStringList countryNames(const Servers &servers);
bool containsServer(const Servers &servers, const Server &server);

// By country code, then by city within each country.
Servers sortServers(const Servers &servers);

// Each favourite is a country code (marks that country's row), an IPv4 address or a
// host name (mark the servers that have it).
void markFavorites(Servers &servers, const QStringList &favorites);
void setFavoriteForIp(Servers &servers, const QString &ip, bool on);

// Text tests shared across the client.
bool isCountryCode(const QString &text);
bool isHostName(const QString &text);
bool isUuid(const QString &text);
bool isServerAvailable(const QString &cpuText);

QString locationText(const QString &address, const QString &place, bool vpn);

// The country table.
QString countryName(const QString &code);
QString countryCode(const QString &name);
bool isKnownCountry(const QString &code);
