#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// A recorded openvpn management dialogue: "#" lines are comments, "<<< " lines
// the bytes the client sent at that point (line end included), every other line
// what openvpn sent, byte for byte with its CR LF.
struct ManagementTranscript
{
    struct Step
    {
        bool fromClient = false;
        QByteArray bytes;
    };

    QList<Step> steps;

    static ManagementTranscript load(const QString &path)
    {
        ManagementTranscript transcript;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return transcript;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith('#'))
                continue;
            if (line.startsWith("<<< "))
                transcript.steps.append({true, line.mid(4)});
            else
                transcript.steps.append({false, line});
        }
        return transcript;
    }

    // The lines openvpn sent, as the engine sees them (white space simplified).
    QStringList openVpnLines() const
    {
        QStringList lines;
        for (const Step &step : steps) {
            if (!step.fromClient)
                lines << QString::fromUtf8(step.bytes).simplified();
        }
        return lines;
    }

    // The first line openvpn sent that starts with the prefix.
    QString openVpnLine(const QString &prefix) const
    {
        const QStringList lines = openVpnLines();
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                return line;
        }
        return QString();
    }
};
