/*
 * Turns one command text into a ServiceCommand in a single pass. parseCommand splits the text at
 * spaces outside quotes and hands each token to takeCompleteToken, then hands whatever follows the
 * last space to takeTailToken. The first token picks the kind; later ones fill the program and
 * arguments for start and atexit, or the process id for stop, and init takes none. isComplete then
 * decides whether the result is usable.
 */
#include "servicecommand.h"

#include "servicelog.h"

#include <stdexcept>

namespace {

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// Matching is exact and case-sensitive; any other word leaves Kind::None.
ServiceCommand::Kind commandKind(const std::string &word)
{
    if (word == "start")
        return ServiceCommand::Kind::Start;
    if (word == "init")
        return ServiceCommand::Kind::Init;
    if (word == "atexit")
        return ServiceCommand::Kind::AtExit;
    if (word == "stop")
        return ServiceCommand::Kind::Stop;
    return ServiceCommand::Kind::None;
}

bool storeProcessId(const std::string &token, ServiceCommand &command)
{
    try {
        // std::stoul reads the leading digits and stops at the first other character, so 12x gives
        // 12; text with no leading number throws and the command is rejected.
        command.processId = static_cast<unsigned>(std::stoul(token, nullptr, 10));
        return true;
    } catch (const std::exception &) {
        Bastion::ServiceLog::error("std::stoul error; s=%s", token.c_str());
        return false;
    }
}

void addProgramToken(const std::string &token, ServiceCommand &command)
{
    // The first operand is the program, e.g. start: a b c gives program a and arguments b and c.
    if (command.program.empty())
        command.program = token;
    else
        command.arguments.push_back(token);
}

// A token followed by a space. False when the command cannot be parsed.
bool takeCompleteToken(const std::string &token, ServiceCommand &command)
{
    switch (command.kind) {
    case ServiceCommand::Kind::None: {
        // The last character is dropped whatever it is, so both start: and startX select Start.
        const std::string word = token.substr(0, token.size() - 1);
        command.kind = commandKind(word);
        if (command.kind == ServiceCommand::Kind::None)
            Bastion::ServiceLog::warning("First arg is not a command, arg=%s", word.c_str());
        return true;
    }
    case ServiceCommand::Kind::Stop:
        return storeProcessId(token, command);
    case ServiceCommand::Kind::Start:
    case ServiceCommand::Kind::AtExit:
        addProgramToken(token, command);
        return true;
    case ServiceCommand::Kind::Init:
        return true;
    }
    return true;
}

// What follows the last space: it completes a start, atexit or a stop that has
// no id yet; a command word is only valid when a space follows it.
bool takeTailToken(const std::string &token, ServiceCommand &command)
{
    switch (command.kind) {
    case ServiceCommand::Kind::Start:
    case ServiceCommand::Kind::AtExit:
        addProgramToken(token, command);
        return true;
    case ServiceCommand::Kind::Stop:
        // An id taken from an earlier token is kept and this tail is not parsed; stop: 0 leaves
        // the id at 0, which then fails isComplete.
        return command.processId != 0 || storeProcessId(token, command);
    case ServiceCommand::Kind::None:
    case ServiceCommand::Kind::Init:
        return true;
    }
    return true;
}

bool isComplete(const ServiceCommand &command)
{
    switch (command.kind) {
    case ServiceCommand::Kind::Start:
    case ServiceCommand::Kind::AtExit:
        return !command.program.empty();
    case ServiceCommand::Kind::Stop:
        return command.processId != 0;
    case ServiceCommand::Kind::Init:
        return true;
    case ServiceCommand::Kind::None:
        return false;
    }
    return false;
}

} // namespace

bool parseCommand(const std::string &text, ServiceCommand &command)
{
    // Resets the output so nothing from an earlier parse survives.
    command = ServiceCommand();
    char openQuote = 0;
    size_t tokenStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes only the same quote character ends the part, so 'a "b' stays one token; an
        // unclosed quote sends everything after it, spaces included, to the tail.
        if (openQuote) {
            if (c == openQuote)
                openQuote = 0;
        } else if (isQuote(c)) {
            openQuote = c;
        } else if (c == ' ') {
            const std::string token = text.substr(tokenStart, i - tokenStart);
            if (!token.empty() && !takeCompleteToken(token, command))
                return false;
            tokenStart = i + 1;
        }
    }
    const std::string tail = text.substr(tokenStart);
    if (!tail.empty() && !takeTailToken(tail, command))
        return false;
    return isComplete(command);
}
