#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// Records every message the code under test writes while it exists, from any
// thread, so a test can check both that a message was written and that none
// was. By default each message still goes on to the handler that was installed
// before (and so to the test's output); a test that expects noisy messages can
// swallow them instead.
class LogCapture
{
public:
    enum Forwarding { PassOn, Swallow };

    explicit LogCapture(Forwarding forwarding = PassOn)
        : m_forwarding(forwarding)
    {
        QMutexLocker locker(&s_mutex);
        m_outer = s_current;
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // Taken off under the lock, so a message arriving from another thread
        // never reaches a capture that is being destroyed.
        QMutexLocker locker(&s_mutex);
        qInstallMessageHandler(m_previous);
        s_current = m_outer;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every message as "level: text" ("debug", "info", "warning", "critical", "fatal").
    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        QStringList result;
        for (const auto &message : m_messages)
            result << levelName(message.first) + QStringLiteral(": ") + message.second;
        return result;
    }
    // The texts of the messages written at this level, in order.
    QStringList messages(QtMsgType type) const
    {
        QMutexLocker locker(&s_mutex);
        QStringList result;
        for (const auto &message : m_messages) {
            if (message.first == type)
                result << message.second;
        }
        return result;
    }
    void clear()
    {
        QMutexLocker locker(&s_mutex);
        m_messages.clear();
    }
    // Lines that contain the text.
    int count(const QString &text) const { return lines().filter(text).size(); }
    bool contains(const QString &text) const { return count(text) > 0; }
    // Whether a line is exactly this message at this level ("info", "warning", "critical").
    bool has(const QString &level, const QString &message) const
    {
        return lines().contains(level + QStringLiteral(": ") + message);
    }

private:
    static QString levelName(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg:
            return QStringLiteral("debug");
        case QtInfoMsg:
            return QStringLiteral("info");
        case QtWarningMsg:
            return QStringLiteral("warning");
        case QtCriticalMsg:
            return QStringLiteral("critical");
        case QtFatalMsg:
            return QStringLiteral("fatal");
        }
        return QString();
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler passOnTo = nullptr;
        {
            QMutexLocker locker(&s_mutex);
            // A capture made inside another one passes its messages on to the
            // outer capture here rather than through the handler chain, which
            // would come back to this same function.
            for (LogCapture *capture = s_current; capture; capture = capture->m_outer) {
                capture->m_messages.append({type, message});
                if (capture->m_forwarding == Swallow)
                    return;
                if (!capture->m_outer)
                    passOnTo = capture->m_previous;
            }
        }
        if (passOnTo)
            passOnTo(type, context, message);
    }

    // One lock for the current capture and its messages: messages come from
    // whichever thread writes them.
    static inline QMutex s_mutex;
    static inline LogCapture *s_current = nullptr;

    const Forwarding m_forwarding;
    LogCapture *m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QVector<QPair<QtMsgType, QString>> m_messages;
};
