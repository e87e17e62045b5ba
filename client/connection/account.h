#pragma once

#include <QMetaType>
#include <QString>

// The subscriber's account as the backend reports it. A plain value: copied freely
// and passed through signals.
class Account
{
public:
    Account() = default;
    Account(quint64 id, const QString &username, const QString &status,
            const QString &updated, const QString &created, const QString &wgIp,
            const QString &wgPrivateKey, const QString &wgPublicKey);

    // The WireGuard server key this build talks to; the backend's own value of the
    // server key is never trusted.
    static QString builtInServerPublicKey();

    bool isValid() const;
    QString wireGuardConfig(const QString &dnsServer, const QString &endpointIp) const;

    quint64 id = 0;
    QString username;
    QString status;
    QString updated;
    QString created;
    QString wgIp;
    QString wgPrivateKey;
    QString wgPeerPublicKey;

private:
    bool hasWireGuardData() const;
};

Q_DECLARE_METATYPE(Account)
