/*
 * Strips quoting from command tokens and derives a program's display name from its unquoted path.
 */
#include "commandtext.h"

namespace Bastion::CommandText {

std::string unquote(const std::string &token)
{
    std::string text;
    text.reserve(token.size());
    // Zero outside quotes, otherwise the character that closes the current part; an unclosed quote
    // keeps the rest of the token.
    char openQuote = 0;
    for (const char c : token) {
        if (openQuote) {
            if (c == openQuote)
                openQuote = 0;
            else
                text += c;
        } else if (c == '"' || c == '\'') {
            openQuote = c;
        } else {
            text += c;
        }
    }
    return text;
}

std::string baseName(const std::string &programToken)
{
    const std::string program = unquote(programToken);
    const size_t separator = program.find_last_of("/\\");
    const std::string segment = separator == std::string::npos ? program : program.substr(separator + 1);
    // Only the last dot counts: a.b.exe gives a.b.
    const size_t dot = segment.rfind('.');
    return dot == std::string::npos ? segment : segment.substr(0, dot);
}

} // namespace Bastion::CommandText
