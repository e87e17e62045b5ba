#pragma once

#include "systemprocess.h"

#include <Poco/BasicEvent.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include <memory>
#include <string>
#include <vector>

namespace Bastion {

// Starts the programs clients ask for, notices their end within about a
// second and announces it as "finished:<pid>,<exit code>,<name>" through
// finishedEvent, from its watcher thread (or from the thread of a stop that
// found the process ended already), always under its process-list lock. Also
// keeps the programs to launch once when the service ends.
class ProcessMonitor
{
public:
    // The one monitor, made (with its watcher thread) on first use. Holders of
    // the pointer keep it alive after shutdown(), so a connection that is
    // still subscribed can always unsubscribe.
    static std::shared_ptr<ProcessMonitor> instance();
    // Launches the at-exit programs, stops watching and lets the monitor go.
    static void shutdown();

    ~ProcessMonitor();
    ProcessMonitor(const ProcessMonitor &) = delete;
    ProcessMonitor &operator=(const ProcessMonitor &) = delete;

    // Throws std::runtime_error: "process already running" when the same
    // program with the same arguments is watched already, or a launch failure.
    SystemProcess::Id launch(const std::string &program, const std::vector<std::string> &arguments);
    bool contains(SystemProcess::Id id);

    enum class StopResult { Stopped, NotMonitored, Failed };
    // Ends a watched process; the watcher then announces its end with exit
    // code 0. A process that had already ended on its own is announced at
    // once, with the code it ended with.
    StopResult stop(SystemProcess::Id id);

    // "started:<pid>,0,<name>", the answer to a successful start.
    static std::string startedMessage(SystemProcess::Id id, const std::string &program);

    void addAtExit(const std::string &program, const std::vector<std::string> &arguments);

    Poco::BasicEvent<std::string> finishedEvent;

private:
    struct Program
    {
        std::string program;
        std::vector<std::string> arguments;
    };
    struct Running
    {
        SystemProcess::Id id;
        Program program;
        bool endedByStop;
    };

    ProcessMonitor();

    void watch();
    void checkRunning();
    static bool endedByStop(const Running &entry, int exitCode);
    void processFinished(const Running &entry, int exitCode);
    void launchAtExitPrograms();
    void stopWatching();
    bool isRunning(const std::string &program, const std::vector<std::string> &arguments) const;

    const std::string tag = "[ProcessMonitor]";
    std::vector<Running> running;
    std::vector<Program> atExit;
    Poco::FastMutex runningMutex;
    Poco::FastMutex atExitMutex;
    Poco::Event stopRequested;
    Poco::Thread watcher;
    bool watching = false;
};

} // namespace Bastion
