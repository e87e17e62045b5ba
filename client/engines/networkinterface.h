#pragma once

#include <QList>
#include <QString>

// One network adapter: its description as the system shows it and its
// interface index.
struct NetworkInterface
{
    QString name;
    int id = 0;

    bool operator==(const NetworkInterface &other) const { return name == other.name && id == other.id; }
};

using NetworkInterfaces = QList<NetworkInterface>;
