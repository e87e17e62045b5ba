#include "connectionregistry.h"
#include "processmonitor.h"
#include "serviceapplication.h"
#include "servicelog.h"
#include "websocketrequesthandler.h"

#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <Poco/Util/Application.h>

#include <exception>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

const char *const tag = "[Main]";

// The termination signals wait for the main thread's sigwait: blocked here,
// before any thread exists, every thread inherits the block, and a stop
// request that comes early (while the environment is still being reset) is
// held until the service can end in order.
void holdTerminationSignals()
{
#ifndef _WIN32
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGQUIT);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void endService()
{
    Bastion::ProcessMonitor::shutdown();
    Bastion::ConnectionRegistry::instance().closeAll();
    while (Bastion::WebSocketRequestHandler::handlerCount() > 0)
        Poco::Thread::sleep(10);
    Bastion::ServiceLog::information("%s Finished", tag);
}

} // namespace

int main(int argc, char **argv)
{
    holdTerminationSignals();
    Bastion::ServiceApplication application;
    application.setProgramPath(argc > 0 ? argv[0] : "bastion");
    int status = Poco::Util::Application::EXIT_SOFTWARE;
    try {
        status = application.run(argc, argv);
    } catch (const Poco::Exception &failure) {
        Bastion::ServiceLog::error("%s Error: %s", tag, failure.displayText().c_str());
        status = Poco::Util::Application::EXIT_SOFTWARE;
    } catch (const std::exception &failure) {
        Bastion::ServiceLog::error("%s Error: %s", tag, failure.what());
        status = Poco::Util::Application::EXIT_SOFTWARE;
    }
    if (!application.handledOptionsOnly())
        endService();
    return status;
}
