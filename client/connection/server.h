#pragma once

#include <QMetaType>
#include <QString>

// One server of the server feed, or a grouping row of the server lists (a country
// row, or the "*1"/"*2" section headers). A plain value.
class Server
{
public:
    Server() = default;
    // A server of the feed. The feed writes some cities as "<code> <city>"; the code
    // prefix is dropped.
    Server(const QString &id, const QString &country, const QString &city,
           const QString &name, const QString &ip, int capacity, float cpu);
    // A grouping row with a fresh identifier; a non-empty title makes it a section
    // header that shows the title.
    explicit Server(const QString &country, const QString &title = QString());

    bool isValid() const;
    QString countryName() const;
    QString label() const;
    bool matches(const QString &phrase) const;

    // The load figure is left out: it changes with every feed and says nothing
    // about which server a row is.
    bool operator==(const Server &other) const;
    bool operator!=(const Server &other) const { return !(*this == other); }

    QString city;
    QString country;
    QString ip;
    QString name;
    QString id;
    bool countryServer = false;
    bool favorite = false;
    bool serviceHeader = false;
    float cpu = 0.0f;
    int capacity = 0;
};

Q_DECLARE_METATYPE(Server)
