#pragma once

#include <QMap>
#include <QString>

// English country names by lower-case country code, gathered once from every locale
// the platform knows.
class Countries
{
public:
    static QString name(const QString &code);
    static QString code(const QString &name);
    static bool contains(const QString &code);
    static const QMap<QString, QString> &table();

private:
    static QMap<QString, QString> build();
    static QString spacedName(const QString &runTogether);
};
