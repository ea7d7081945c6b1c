/*
 * Reads a line through libedit when it is built in and standard input is a terminal, and byte by
 * byte through stdio otherwise. History follows the same choice.
 */
#include "platform/line_editor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#ifdef PELK_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace pelk::platform {

namespace {

bool readPlainLine(const char* prompt, std::string* line) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    line->clear();
    // An int keeps EOF distinct from the byte 255.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') *line += static_cast<char>(c);
    // A last line without a line break still counts: "abc" then EOF gives true, and the next call
    // gives false.
    return c != EOF || !line->empty();
}

#ifdef PELK_HAVE_LIBEDIT
bool editing() {
    // The static initialiser runs once, so the tab key is bound before the first readline.
    static const bool onTerminal = [] {
        if (!standardInputIsTerminal()) return false;
        rl_bind_key('\t', rl_insert);  // a tab is a character, not a completion
        return true;
    }();
    return onTerminal;
}
#endif

}  // namespace

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool readInputLine(const char* prompt, std::string* line) {
#ifdef PELK_HAVE_LIBEDIT
    if (editing()) {
        std::fflush(stdout);
        char* text = readline(prompt);
        if (text == nullptr) return false;
        *line = text;
        // readline hands over a malloc'd buffer, which the caller must free.
        std::free(text);
        return true;
    }
#endif
    return readPlainLine(prompt, line);
}

void rememberInputLine(const std::string& line) {
#ifdef PELK_HAVE_LIBEDIT
    if (editing() && !line.empty()) add_history(line.c_str());
#else
    (void)line;
#endif
}

}  // namespace pelk::platform
