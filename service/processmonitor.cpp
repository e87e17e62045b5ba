#include "processmonitor.h"

#include "commandtext.h"
#include "servicelog.h"

#include <algorithm>
#include <stdexcept>

namespace Bastion {

namespace {

Poco::FastMutex instanceMutex;
std::shared_ptr<ProcessMonitor> theInstance;

const long watchIntervalMs = 1000;

} // namespace

std::string ProcessMonitor::startedMessage(SystemProcess::Id id, const std::string &program)
{
    return "started:" + std::to_string(id) + ",0," + CommandText::baseName(program);
}

std::shared_ptr<ProcessMonitor> ProcessMonitor::instance()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (!theInstance)
        theInstance.reset(new ProcessMonitor);
    return theInstance;
}

void ProcessMonitor::shutdown()
{
    std::shared_ptr<ProcessMonitor> monitor;
    {
        Poco::FastMutex::ScopedLock lock(instanceMutex);
        monitor.swap(theInstance);
    }
    if (!monitor)
        return;
    monitor->launchAtExitPrograms();
    monitor->stopWatching();
}

ProcessMonitor::ProcessMonitor()
    : stopRequested(Poco::Event::EVENT_MANUALRESET)
{
    watcher.setName("ProcessMonitor");
    watching = true;
    watcher.startFunc([this] { watch(); });
}

ProcessMonitor::~ProcessMonitor()
{
    stopWatching();
}

void ProcessMonitor::stopWatching()
{
    if (!watching)
        return;
    stopRequested.set();
    watcher.join();
    watching = false;
}

SystemProcess::Id ProcessMonitor::launch(const std::string &program, const std::vector<std::string> &arguments)
{
    {
        Poco::FastMutex::ScopedLock lock(runningMutex);
        if (isRunning(program, arguments))
            throw std::runtime_error("process already running");
    }
    const SystemProcess::Id id = SystemProcess::launch(program, arguments);
    Poco::FastMutex::ScopedLock lock(runningMutex);
    running.push_back({id, {program, arguments}, false});
    return id;
}

bool ProcessMonitor::isRunning(const std::string &program, const std::vector<std::string> &arguments) const
{
    return std::any_of(running.begin(), running.end(), [&](const Running &entry) {
        return entry.program.program == program && entry.program.arguments == arguments;
    });
}

bool ProcessMonitor::contains(SystemProcess::Id id)
{
    Poco::FastMutex::ScopedLock lock(runningMutex);
    return std::any_of(running.begin(), running.end(), [id](const Running &entry) { return entry.id == id; });
}

ProcessMonitor::StopResult ProcessMonitor::stop(SystemProcess::Id id)
{
    // Under the lock, so the process cannot be collected (and its id reused)
    // between the check and the termination.
    Poco::FastMutex::ScopedLock lock(runningMutex);
    const auto entry = std::find_if(running.begin(), running.end(), [id](const Running &e) { return e.id == id; });
    if (entry == running.end())
        return StopResult::NotMonitored;
    // A process that has ended on its own but is not collected yet can still
    // be "terminated"; the stop must not hide the code it ended with.
    if (const std::optional<int> exitCode = SystemProcess::exitCode(id)) {
        const Running ended = *entry;
        processFinished(ended, *exitCode);
        return StopResult::Stopped;
    }
    if (!SystemProcess::terminate(id))
        return StopResult::Failed;
    entry->endedByStop = true;
    return StopResult::Stopped;
}

void ProcessMonitor::addAtExit(const std::string &program, const std::vector<std::string> &arguments)
{
    Poco::FastMutex::ScopedLock lock(atExitMutex);
    atExit.push_back({program, arguments});
}

void ProcessMonitor::watch()
{
    while (!stopRequested.tryWait(watchIntervalMs))
        checkRunning();
}

void ProcessMonitor::checkRunning()
{
    // Checking and collecting happen under the lock: a process id stays ours
    // until it is removed from the list.
    Poco::FastMutex::ScopedLock lock(runningMutex);
    const std::vector<Running> snapshot = running;
    for (const Running &entry : snapshot) {
        try {
            const std::optional<int> exitCode = SystemProcess::exitCode(entry.id);
            if (exitCode)
                processFinished(entry, endedByStop(entry, *exitCode) ? 0 : *exitCode);
        } catch (...) {
            // An entry that cannot be checked now is checked on the next pass.
        }
    }
}

// A process may still end on its own between the stop's check and its
// termination; only the code the termination gives means the stop ended it.
bool ProcessMonitor::endedByStop(const Running &entry, int exitCode)
{
    return entry.endedByStop && exitCode == SystemProcess::terminatedExitCode();
}

// Caller holds runningMutex.
void ProcessMonitor::processFinished(const Running &entry, int exitCode)
{
    const auto found = std::find_if(running.begin(), running.end(), [&](const Running &e) { return e.id == entry.id; });
    if (found != running.end())
        running.erase(found);
    else
        ServiceLog::error("Finished process not found");

    std::string text = "finished:" + std::to_string(entry.id) + "," + std::to_string(exitCode) + ","
                       + CommandText::baseName(entry.program.program);
    ServiceLog::information("%s Finished (%s)", tag.c_str(), text.c_str());
    finishedEvent.notify(this, text);
}

void ProcessMonitor::launchAtExitPrograms()
{
    Poco::FastMutex::ScopedLock lock(atExitMutex);
    ServiceLog::information("%s At exit handler started", tag.c_str());
    ServiceLog::information("%s Processes to launch: %d", tag.c_str(), static_cast<int>(atExit.size()));
    for (const Program &entry : atExit) {
        try {
            const SystemProcess::Id id = SystemProcess::launch(entry.program, entry.arguments);
            ServiceLog::information("%s Started (%s)", tag.c_str(), startedMessage(id, entry.program).c_str());
        } catch (const std::exception &failure) {
            const std::string text = "error:" + entry.program + "," + failure.what();
            ServiceLog::error("%s %s", tag.c_str(), text.c_str());
        }
    }
    atExit.clear();
    ServiceLog::information("%s At exit handler finished", tag.c_str());
}

} // namespace Bastion
