#pragma once

#include <mutex>
#include <string_view>

#include "base/json/value.h"
#include "base/paths.h"

namespace pelko::host {

/// `service.log` in the data folder: what the host did, a JSON object a line, such as
/// {"at":"2026-01-02T03:04:05.678Z","event":"started","pid":4242}. Any thread may write to it.
class ServiceLog {
public:
    explicit ServiceLog(const Path& data_home);

    /// Appends the line with the time and the event first. A line that cannot be written goes to
    /// standard error instead.
    void record(std::string_view event, json::Object details = {});

    const Path& path() const { return path_; }

private:
    const Path path_;
    std::mutex mutex_;
};

Path service_log_path(const Path& data_home);

}  // namespace pelko::host
