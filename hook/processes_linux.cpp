#include "hook/processes.h"
#include "hook/system.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr std::size_t max_path_bytes = 4096;
constexpr std::size_t max_argv_bytes = 2 << 20;
constexpr std::size_t max_argv_words = 256;

std::string proc_path(Pid pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

std::optional<std::string> program_path(Pid pid) {
    char buffer[max_path_bytes];
    const auto size = ::readlink(proc_path(pid, "exe").c_str(), buffer, sizeof buffer);
    if (size <= 0) return std::nullopt;
    std::string_view path(buffer, static_cast<std::size_t>(size));
    // An agent that has updated itself runs on from a file that is gone.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    return std::string(path);
}

}  // namespace

std::optional<Process> look_up_process(Pid pid) {
    // "pid (name) state parent …", where the name may hold anything.
    const auto status = read_file(proc_path(pid, "stat")).value_or("");
    const auto name_start = status.find('('), name_end = status.rfind(") ");
    if (name_end == std::string::npos || name_start > name_end) return std::nullopt;
    const auto fields = split(std::string_view(status).substr(name_end + 2), ' ');
    const auto parent = fields.size() > 1 ? parse_integer<Pid>(fields[1]) : std::nullopt;
    if (!parent) return std::nullopt;
    const auto name = status.substr(name_start + 1, name_end - name_start - 1);
    return Process{*parent, repair_utf8(program_path(pid).value_or(name))};
}

std::vector<std::string> read_process_argv(Pid pid) {
    const auto bytes = read_file(proc_path(pid, "cmdline"), max_argv_bytes).value_or("");
    auto words = split(bytes, '\0');
    if (words.back().empty()) words.pop_back();
    words.resize(std::min(words.size(), max_argv_words));
    return {words.begin(), words.end()};
}

const char* own_program_path() {
    return "/proc/self/exe";
}

}  // namespace pelko::hook
