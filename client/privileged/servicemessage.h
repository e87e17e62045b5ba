#pragma once

#include <QString>

// One "started:" or "finished:" report of the service about a program, which
// it names by the program's base name.
struct ServiceMessage
{
    enum class Kind { None, Started, Finished };

    Kind kind = Kind::None;
    // "started:": 0 when the program was launched. "finished:": the exit code,
    // a signed number (a crashed program ends with a negative code).
    qint32 value = 0;
    QString name;

    static ServiceMessage parse(const QString &text);
};
