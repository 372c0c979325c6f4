#pragma once

// Whether an agent that reads its prompts from another program can still be given one.

#include "hook/processes.h"

namespace pelko::hook {

/// True once the process has read all of its standard input and can be given no more: the other
/// end of its pipe or socket has been closed or shut, and nothing waits there unread, or it reads
/// a regular file, which holds no more than it holds now, and is not partway through it in order.
/// False while more may come, and whenever that cannot be told (a terminal, a device, a socket that
/// this system does not show us).
bool input_has_ended(Pid pid);

}  // namespace pelko::hook
