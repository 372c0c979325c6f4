/*
 * Opens, starts, stops and kills cores on one scratch home, so that a test can see what a later
 * core finds on disk. `core()` hands out the running core, or else one that it opens and keeps;
 * `start()` ends either kind before it makes a running one, so the two are not held at once.
 * `saved_state()` and `saved_replies()` read the files without opening a core.
 */
#include "tests/support/core/test_core.h"

#include <stdexcept>

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "core/service/account_lock.h"
#include "core/service/open_core.h"
#include "core/state/session_records.h"
#include "core/state/state_journal.h"
#include "tests/support/locations.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

template <class T>
T opened_or_throw(Result<T> result) {
    if (!result) throw std::runtime_error("the core did not open: " + result.error().message);
    return *std::move(result);
}

}  // namespace

TestCore::TestCore() {
    const Path bin = home.make_folder("bin");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    config = must(core_config_from_env({
        {"HOME", home.path()},
        {"PELKO_SHELL_PATH", path},
        {"PELKO_APPLICATIONS", home / "Applications"},
        {"XDG_DATA_DIRS", home / "share"},
        {"PELKO_HOOK_BIN", built_program("pelko-hook")},
        {"PELKO_CLAUDE_BIN", bin / "claude"},
        {"PELKO_CODEX_BIN", bin / "codex"},
        {"PELKO_HELPER", "0"},
        {"PELKO_AGY_BIN", bin / "agy"},
    }));
    config.claude_env = config.codex_env = Environment{{"HOME", home.path()}, {"PATH", path}};
}

// Unlike `stop()`, this queues no save of an opened core. Members go in reverse order, so both
// cores are gone before `config` and `home`.
TestCore::~TestCore() = default;

Core& TestCore::core() {
    if (running_) return running_->core();
    if (!opened_) opened_ = opened_or_throw(service::open_core(config)).core;
    return *opened_;
}

Core& TestCore::start() {
    stop();
    auto lock = opened_or_throw(service::account_lock(config.data_home));
    running_ = opened_or_throw(service::core_start_app(config, std::move(lock)));
    return running_->core();
}

void TestCore::stop() {
    // Needs the opened core and its lock, so it comes before the reset.
    if (opened_) queue_state_persist(*opened_, opened_->lock());
    opened_.reset();
    running_.reset();
}

void TestCore::kill() {
    kill([] {});
}

void TestCore::kill(const std::function<void()>& meanwhile) {
    // Read before `meanwhile` and `stop()`, since either may lead to writes of these files.
    std::vector<std::pair<Path, Result<std::string>>> files_on_disk;
    for (const Path& file : {config.state_file(), config.state_journal_file()}) {
        files_on_disk.emplace_back(file, files::read(file));
    }
    meanwhile();
    stop();
    for (const auto& [file, saved] : files_on_disk) {
        // If the state file held A and stopping wrote B, A is put back. A file that could not be
        // read before, such as a journal not yet made, is removed.
        if (saved) {
            write_file_atomic(file, *saved);
        } else {
            (void)files::remove(file);
        }
    }
}

Persisted TestCore::saved_state() const {
    const std::string text = files::read(config.state_file()).value_or("");
    Persisted saved;
    if (!text.empty()) saved = json::from_text<Persisted>(text).value_or(Persisted());
    // Reached even when the state file is missing or does not parse, with a default `Persisted` to
    // add to.
    apply_state_journal(files::read(config.state_journal_file()).value_or(""), text, saved);
    return saved;
}

Persisted::ByChat<std::vector<std::string>> TestCore::saved_replies() const {
    const auto saved = json::from_text<Persisted>(files::read(config.state_file()).value_or("{}"));
    return saved ? saved->pending_desktop_replies : Persisted::ByChat<std::vector<std::string>>{};
}

void TestCore::add_session(std::string id, AgentKind agent, SessionState state) {
    auto record = new_session_record({.id = std::move(id),
                                      .agent = agent,
                                      .cwd = home.path(),
                                      .state = state,
                                      .since = wall_now()});
    // `lock()` opens a core if there is none, and the lock it gives lasts until this statement
    // ends.
    upsert_session_record(lock()->store, std::move(record));
}

std::vector<std::string> announced_cards(Core& core, ChangeSubscription& changes) {
    // Other changes of threads go through a throttle, so this one cannot be mistaken for them.
    const ThreadChanged last{"the last change of the test"};
    // Marks where to stop reading: with cards c1 and c2 queued before it, the loop gives both and
    // leaves what follows for the next call.
    core.changes->send(last);
    std::vector<std::string> ids;
    for (auto change = changes.receive(); change; change = changes.receive()) {
        if (const auto* added = std::get_if<NewCard>(&*change)) ids.push_back(added->card->id);
        const auto* thread = std::get_if<ThreadChanged>(&*change);
        if (thread && thread->chat_id == last.chat_id) break;
    }
    return ids;
}

}  // namespace pelko::test
