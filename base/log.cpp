/*
 * Escapes a line and hands it to stderr, line break included, in one write.
 */
#include "base/log.h"

#include <cstdio>
#include <string>

#include "base/text.h"

namespace pelko {

void write_log_line(std::string_view line) {
    const std::string whole = text::escaped_controls(line) + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace pelko
