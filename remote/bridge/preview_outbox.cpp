#include "remote/bridge/preview_outbox.h"

#include "base/utility.h"

namespace pelko::bridge {
namespace {

constexpr int64_t bytes_per_second = 6 * 1024 * 1024;
constexpr size_t least_charged_bytes = 4096;
constexpr Duration most_credit = 500ms;

}  // namespace

void PreviewOutbox::open(std::string phone, std::string session) {
    sessions_[std::move(phone)] = std::move(session);
}

bool PreviewOutbox::is_open(std::string_view phone, std::string_view session) const {
    const std::string* current = lookup(sessions_, phone);
    return current && *current == session;
}

void PreviewOutbox::keep_only(const IdSet& phones) {
    std::erase_if(sessions_, [&](const auto& entry) { return !phones.contains(entry.first); });
}

relay::client::Preview PreviewOutbox::next_frame() {
    sleep_until(next_send_);
    relay::client::Preview frame;
    do {
        frame = *frames_.receive();
    } while (!is_open(frame.to, frame.session));

    const auto charged = int64_t(std::max(frame.box.size(), least_charged_bytes));
    next_send_ = std::max(steady_now() - most_credit, next_send_) +
                 Duration(1s) * charged / bytes_per_second;
    return frame;
}

}  // namespace pelko::bridge
