/*
 * Implements SystemProcess on POSIX with posix_spawn. launch unquotes each token, spawns the
 * program with the settings held in SpawnSettings and returns its pid. exitCode reaps the child
 * without blocking, and terminate sends SIGKILL. A killed child stays a zombie until exitCode
 * reaps it, which also frees its pid.
 */
#include "systemprocess.h"

#include "commandtext.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Bastion::SystemProcess {

namespace {

class SpawnSettings
{
public:
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        // Descriptors of the service (its listening port, client connections,
        // the log) must not live on in the programs it starts.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        posix_spawnattr_init(&attributes);
        // The service blocks its termination signals and ignores SIGPIPE; the
        // programs it starts get the defaults back.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // Signals ignored in the service would stay ignored across exec, so these are set back to
        // their default action.
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    ~SpawnSettings()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The system refused to create the process; its text goes to the client as it is.
class Refused : public std::runtime_error
{
public:
    Refused(const std::string &path, int error)
        : std::runtime_error("Cannot start process " + path + "; code: " + std::to_string(error)
                             + "; msg:" + std::strerror(error))
    {
    }
};

} // namespace

Id launch(const std::string &program, const std::vector<std::string> &arguments)
{
    try {
        // Quotes are removed here because no shell will strip them.
        std::vector<std::string> commandLine{CommandText::unquote(program)};
        for (const std::string &argument : arguments)
            commandLine.push_back(CommandText::unquote(argument));
        std::vector<char *> argv;
        // argv points into the strings of commandLine, which live until posix_spawn returns.
        for (std::string &part : commandLine)
            argv.push_back(part.data());
        argv.push_back(nullptr);

        SpawnSettings settings;
        pid_t pid = 0;
        // posix_spawn does not search PATH: argv[0] is used as the path itself, and a relative one
        // is resolved against the working directory.
        const int error = posix_spawn(&pid, argv[0], &settings.actions, &settings.attributes, argv.data(), environ);
        if (error != 0)
            throw Refused(commandLine.front(), error);
        return pid;
    } catch (const Refused &) {
        throw;
    } catch (const std::exception &failure) {
        throw std::runtime_error(std::string("create process error: ") + failure.what());
    } catch (...) {
        throw std::runtime_error("unknown error");
    }
}

std::optional<int> exitCode(Id id)
{
    int status = 0;
    pid_t result;
    do {
        // WNOHANG makes waitpid return 0 while the child runs; a call interrupted by a signal is
        // retried.
        result = ::waitpid(static_cast<pid_t>(id), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // A result of 0, an error such as an already reaped child, or another pid all give nothing, so
    // each end is reported at most once.
    if (result != static_cast<pid_t>(id))
        return std::nullopt;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return std::nullopt;
}

bool terminate(Id id)
{
    return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

int terminatedExitCode()
{
    return -SIGKILL;
}

} // namespace Bastion::SystemProcess
