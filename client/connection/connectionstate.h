#pragma once

#include <QObject>
#include <QString>

// Carries the connection state enumeration to signals and the user interface.
class ConnectionState : public QObject
{
    Q_OBJECT

public:
    enum Id {
        Disconnected = 0,
        Preparing = 1,
        Connecting = 2,
        Connected = 3,
        Disconnecting = 4,
        Reconnecting = 5,
        Error = 6,
        Unknown = 7,
    };
    Q_ENUM(Id)

    // Plain numbers, so that a number outside the enumeration still gets a text.
    static QString toString(int id, bool quoted = false);
    static QString toDisplayText(int id);
};
