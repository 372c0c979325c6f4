#include "remote/host/service_log.h"

#include "base/clock.h"
#include "base/data_file.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace pelko::host {
namespace {

/// The log begins again beside a copy of the last one once it is this long.
constexpr std::uint64_t size_limit = 1024 * 1024;

void keep_short(const Path& path) {
    const auto status = files::status(path);
    if (status && status->size > size_limit) {
        (void)files::rename(path, Path(path.string() + ".1"));
    }
}

}  // namespace

Path service_log_path(const Path& data_home) {
    return data_home / "service.log";
}

ServiceLog::ServiceLog(const Path& data_home) : path_(service_log_path(data_home)) {}

void ServiceLog::record(std::string_view event, json::Object details) {
    json::Object line{{"at", rfc3339_ms(wall_now())}, {"event", event}};
    for (auto& member : details.members()) line.append(member.name, std::move(member.value));
    // Written as escapes, the characters that would turn a line round or hide a part of it where
    // the log is read, as log lines write them.
    const std::string text = text::unseen_escaped(json::to_text(json::Value(std::move(line))));

    std::lock_guard lock(mutex_);
    keep_short(path_);
    // Through the data folder that the core checked, once it holds one.
    const auto written = append_data_file(path_, text + "\n");
    if (!written) log_line("Pelko: could not write {}: {}: {}", path_, written.error(), text);
}

}  // namespace pelko::host
