#pragma once

#include "vpnclient.h"

#include "utils.h"

#include <QCoreApplication>

// The smallest engine: no program of its own, a template from the test's
// resources, and the base's protected operations opened up for the tests.
class TestEngine : public VpnClient
{
    Q_OBJECT

public:
    explicit TestEngine(QObject *parent = nullptr)
        : VpnClient(parent)
    {
        setObjectName(QStringLiteral("TestEngine"));
    }

    bool start() override { return true; }
    bool stop() override { return true; }
    QString processName() const override { return QStringLiteral("test-engine"); }
    QString configTemplatePath() const override { return templatePath; }
    QString executablePath() const override { return programPath; }

    void fillConfigTemplate(QString &text) override
    {
        text.replace(QStringLiteral("<SERVER>"), connectionParameters().server);
        text.replace(QStringLiteral("<PORT>"), QString::number(connectionParameters().port));
        insertAdditionalData({QStringLiteral("verb 3"), QStringLiteral("mute 10")}, text);
    }

    using VpnClient::applyIpv6Mode;
    using VpnClient::isProcessRunning;
    using VpnClient::setState;
    using VpnClient::setStatistics;

    QString templatePath = QStringLiteral(":/engine-test/test.conf");
    QString programPath = QCoreApplication::applicationFilePath();
};
