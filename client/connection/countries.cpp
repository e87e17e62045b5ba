/*
 * Builds a table on first use, mapping each lower-case country code to a spaced English country
 * name, from every locale Qt knows. It is then kept for the life of the process. name and contains
 * lower-case the code before looking it up. code scans the table in reverse, from name to code.
 */
#include "countries.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

QString Countries::name(const QString &code)
{
    return table().value(code.toLower());
}

// A linear scan in key order that needs an exact, case-sensitive name. It returns the first code
// whose name matches, or an empty string.
QString Countries::code(const QString &name)
{
    const QMap<QString, QString> &countries = table();
    for (auto it = countries.cbegin(); it != countries.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return QString();
}

bool Countries::contains(const QString &code)
{
    return table().contains(code.toLower());
}

const QMap<QString, QString> &Countries::table()
{
    static const QMap<QString, QString> countries = build();
    return countries;
}

QMap<QString, QString> Countries::build()
{
    QMap<QString, QString> countries;
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale &locale : locales) {
        // The part after the last underscore of the locale name: "en_US" gives "us". Several
        // locales share a country, and each one writes the same entry again.
        const QString code = locale.name().split(QLatin1Char('_')).last().toLower();
        countries.insert(code, spacedName(QLocale::countryToString(locale.country())));
    }
    return countries;
}

// The platform writes names with the words run together ("UnitedStates"); a capital
// letter starts each word.
QString Countries::spacedName(const QString &runTogether)
{
    static const QRegularExpression word(QStringLiteral("[A-Z][^A-Z]*"));
    QStringList words;
    auto matches = word.globalMatch(runTogether);
    while (matches.hasNext())
        words << matches.next().captured().trimmed();
    // "UnitedStates" splits into "United" and "States" and gives "United States". A single word
    // such as "France" is returned as it came.
    return words.size() > 1 ? words.join(QLatin1Char(' ')) : runTogether;
}
