#pragma once

#include <QString>

// What the connection core hands an engine for one connection attempt.
struct ConnectionParameters
{
    QString userName;
    QString password;
    QString server;
    int protocol = 0;
    quint16 port = 0;
    bool autoReconnect = false;
    bool ipv6Enabled = false;
};
