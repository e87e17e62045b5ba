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
        const QtMessageHandler previous = qInstallMessageHandler(&LogCapture::handle);
        if (s_live.isEmpty())
            s_original = previous;
        s_live.append(this);
    }
    ~LogCapture()
    {
        // Taken off under the lock, so a message arriving from another thread
        // never reaches a capture that is being destroyed. Captures may end in
        // any order: this one leaves the chain wherever it sits, and the
        // handler from before the first capture comes back with the last.
        QMutexLocker locker(&s_mutex);
        s_live.removeOne(this);
        if (s_live.isEmpty()) {
            qInstallMessageHandler(s_original);
            s_original = nullptr;
        }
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
            // The newest live capture records first; each one that passes its
            // messages on hands them to the next older one here rather than
            // through the handler chain, which would come back to this same
            // function. The oldest passes them on to the handler from before.
            for (auto capture = s_live.crbegin(); capture != s_live.crend(); ++capture) {
                (*capture)->m_messages.append({type, message});
                if ((*capture)->m_forwarding == Swallow)
                    return;
            }
            passOnTo = s_original;
        }
        if (passOnTo)
            passOnTo(type, context, message);
    }

    // One lock for the live captures and their messages: messages come from
    // whichever thread writes them.
    static inline QMutex s_mutex;
    // Oldest first.
    static inline QVector<LogCapture *> s_live;
    static inline QtMessageHandler s_original = nullptr;

    const Forwarding m_forwarding;
    QVector<QPair<QtMsgType, QString>> m_messages;
};
