/*
 * Reads service lines of the form started:pid,value,name or finished:pid,value,name into a
 * ServiceMessage. Any other text keeps its default kind.
 */
#include "servicemessage.h"

#include <QStringList>

ServiceMessage ServiceMessage::parse(const QString &text)
{
    static const QString startedPrefix = QStringLiteral("started:");
    static const QString finishedPrefix = QStringLiteral("finished:");

    ServiceMessage message;
    QString rest = text;
    if (text.startsWith(startedPrefix)) {
        message.kind = Kind::Started;
        rest.remove(startedPrefix);
    } else if (text.startsWith(finishedPrefix)) {
        message.kind = Kind::Finished;
        rest.remove(finishedPrefix);
    } else {
        return message;
    }

    // pid,value,name: the pid is not used, programs are followed by name.
    const QStringList fields = rest.split(QLatin1Char(','));
    if (fields.size() >= 2) {
        bool ok = false;
        const qint32 value = fields.at(1).toInt(&ok, 10);
        // For example, "started:12,7,openvpn" gives value 7 and name "openvpn". A value that does
        // not parse becomes 0, and with no comma the whole rest is the name.
        message.value = ok ? value : 0;
    }
    message.name = fields.last();
    return message;
}
