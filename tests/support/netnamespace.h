#pragma once

#include <QString>
#include <QStringList>

// A network namespace made for one test. enter() moves the calling thread into
// it, so sockets and child processes created afterwards by that thread live in
// the namespace; the destructor leaves it, ends every process still inside and
// deletes it. Only root can make namespaces: check available() first.
class NetNamespace
{
public:
    explicit NetNamespace(const QString &prefix = QStringLiteral("cv"));
    ~NetNamespace();

    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    // Why namespaces cannot be used here, or an empty text when they can.
    static QString unavailableReason();

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString name() const { return m_name; }

    bool enter();
    bool leave();
    bool isEntered() const { return m_savedFd >= 0; }

    // Runs a command inside the namespace (ip netns exec) and waits for it.
    bool exec(const QStringList &command, QString *output = nullptr, int timeoutMs = 30000) const;

    // Runs a command on the machine (outside any namespace entered by this
    // thread is not guaranteed: call it before enter() or after leave()).
    static bool run(const QStringList &command, QString *output = nullptr, int timeoutMs = 30000);

private:
    void killRemainingProcesses() const;

    QString m_name;
    QString m_error;
    bool m_valid = false;
    int m_savedFd = -1;
};

// Skips the current test function with a clear message when namespaces cannot be made.
#define SKIP_WITHOUT_NAMESPACES()                                                                  \
    do {                                                                                           \
        const QString reason = NetNamespace::unavailableReason();                                  \
        if (!reason.isEmpty())                                                                     \
            QSKIP(qPrintable(QStringLiteral("needs network namespaces: ") + reason));             \
    } while (false)
