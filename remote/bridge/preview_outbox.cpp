/*
 * Routes frames between the relay connection and the preview sessions, with one link per phone.
 * Incoming frames go through deliver to the session's channel; outgoing ones share a single queue
 * that next_frame empties at a limited rate.
 */
#include "remote/bridge/preview_outbox.h"

#include "base/utility.h"

namespace pelko::bridge {
namespace {

constexpr int64_t bytes_per_second = 6 * 1024 * 1024;
constexpr size_t least_charged_bytes = 4096;
constexpr Duration most_credit = 500ms;

}  // namespace

PreviewOutbox::~PreviewOutbox() {
    // Sessions end before the queue closes, so a task whose send fails finds its link ended too.
    keep_only({});
    frames_.close();
    // The sessions' permits come back, so that none of them waits for room that never comes.
    while (frames_.try_receive()) {
    }
}

PreviewLink PreviewOutbox::open(std::string phone, std::string session) {
    Open& entry = sessions_[std::move(phone)];
    entry.link.end();
    entry = {std::move(session),
             {.outgoing = frames_, .credit = std::make_shared<Semaphore>(frames_in_flight)}};
    return entry.link;
}

bool PreviewOutbox::is_open(std::string_view phone, std::string_view session) const {
    const Open* current = lookup(sessions_, phone);
    return current && current->session == session && !current->link.has_ended();
}

size_t PreviewOutbox::open_sessions_besides(std::string_view phone) const {
    return size_t(std::ranges::count_if(sessions_, [&](const auto& entry) {
        return entry.first != phone && !entry.second.link.has_ended();
    }));
}

void PreviewOutbox::keep_only(const IdSet& phones) {
    std::erase_if(sessions_, [&](const auto& entry) {
        if (phones.contains(entry.first)) return false;
        entry.second.link.end();
        return true;
    });
}

void PreviewOutbox::deliver(relay::server::Preview frame) {
    const Open* current = lookup(sessions_, frame.from);
    if (!current || current->session != frame.session) return;
    const PreviewLink& link = current->link;
    // Ends the session instead of waiting, which would hold up the frames of other phones.
    if (link.incoming.size() >= most_waiting_frames) return link.end();
    link.incoming.send(std::move(frame));
}

relay::client::Preview PreviewOutbox::next_frame() {
    sleep_until(next_send_);
    relay::client::Preview frame;
    do {
        // The rest of the queued item dies with this statement and gives back its permit, even
        // when the frame is then dropped.
        frame = std::move(frames_.receive()->frame);
    } while (!is_open(frame.to, frame.session));

    // A box of 100 bytes is charged as 4096, about 0.65 ms at this rate. After a long quiet the
    // clock starts 500 ms in the past, so about 3 MiB may leave at once.
    const auto charged = int64_t(std::max(frame.box.size(), least_charged_bytes));
    next_send_ = std::max(steady_now() - most_credit, next_send_) +
                 Duration(1s) * charged / bytes_per_second;
    return frame;
}

}  // namespace pelko::bridge
