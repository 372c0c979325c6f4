/*
 * Closes the descriptor at destruction unless it is empty or was released.
 */
#include "base/descriptor.h"

#include <unistd.h>

namespace pelko {

Descriptor::~Descriptor() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace pelko
