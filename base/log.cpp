#include "base/log.h"

#include <cstdio>
#include <string>

namespace pelko {

void write_log_line(std::string_view line) {
    const std::string whole = std::string(line) + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace pelko
