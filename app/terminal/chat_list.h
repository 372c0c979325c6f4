#pragma once

#include <iosfwd>

#include "base/paths.h"

/// `pelko chats`: the chat list of the running Pelko, a page at a time, on a terminal.
namespace pelko::terminal {

struct Console {
    std::istream& input;
    std::ostream& output;
    std::ostream& errors;
};

/// Runs until the user quits or the input ends, and gives the exit status.
int run_chat_list(const Path& socket, Console console);

/// The same on the standard streams, for the data folder that the environment names.
int run_chat_list();

}  // namespace pelko::terminal
