/*
 * Remembers a limited number of answers under a hash of agent and prompt. Hashes are computed
 * before the lock is taken, so the lock covers only the work on the entries.
 */
#include "core/readings/answer_cache.h"

#include "base/hash.h"
#include "base/utility.h"

namespace pelko::readings {
namespace {

std::uint64_t fingerprint_of(AgentKind agent, std::string_view prompt) {
    return stable_text_hash({agent_name(agent), prompt});
}

}  // namespace

std::uint64_t stable_text_hash(std::initializer_list<std::string_view> texts) {
    std::string bytes;
    // No UTF-8 text holds this byte, so different lists never give the same bytes.
    for (const auto text : texts) bytes.append(text).push_back('\xFF');
    return siphash13(bytes);
}

std::optional<std::string> AnswerCache::find(AgentKind agent, std::string_view prompt) const {
    const auto fingerprint = fingerprint_of(agent, prompt);
    std::lock_guard lock(mutex_);
    const auto* entry = find_by(entries_, fingerprint, &Entry::fingerprint);
    // Hands out a copy, since another thread may drop the entry once the lock is released.
    return entry ? std::optional(entry->answer) : std::nullopt;
}

void AnswerCache::store(AgentKind agent, std::string_view prompt, std::string answer) {
    const auto fingerprint = fingerprint_of(agent, prompt);
    std::lock_guard lock(mutex_);
    // Removing the old answer first moves a repeated prompt to the newest place and keeps it from
    // pushing out another entry. A lookup does not change the order.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.fingerprint == fingerprint; });
    if (entries_.size() == capacity) entries_.pop_front();
    entries_.push_back({fingerprint, std::move(answer)});
}

}  // namespace pelko::readings
