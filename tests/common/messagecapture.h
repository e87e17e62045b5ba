#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages logged while it exists instead of printing them, so a
// test can check both that a message was written and that none was.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(collect);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages(QtMsgType type) const
    {
        QStringList result;
        for (const auto &message : m_messages) {
            if (message.first == type)
                result << message.second;
        }
        return result;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        s_current->m_messages.append({type, text});
    }

    inline static MessageCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_messages;
};
