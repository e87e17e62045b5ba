#pragma once

#include <string>
#include <vector>

// One command received on the command channel, as parsed from its text.
// Program and arguments keep their quote characters.
struct ServiceCommand
{
    enum class Kind { None, Init, Start, AtExit, Stop };

    Kind kind = Kind::None;
    std::string program;
    std::vector<std::string> arguments;
    unsigned processId = 0; // 0: none
};

// Parses "word: token token ...": tokens are split at spaces outside quoted
// parts ("..." or '...'), empty tokens are skipped, and the word's last
// character (the colon) is ignored. True when the text is a complete command.
bool parseCommand(const std::string &text, ServiceCommand &command);
