// What the running application costs an agent and the computer, with much on its hands and with
// nothing.

#include <sys/resource.h>

#include <stdexcept>
#include <thread>

#include "bench/core/driven_app.h"
#include "bench/support/hook_runs.h"
#include "bench/support/measure.h"
#include "tests/support/eventually.h"
#include "tests/support/locations.h"
#include "tests/support/sample_cards.h"

namespace pelko::bench {
namespace {

constexpr int session_count = 500;
constexpr int card_count = 200;
constexpr int archived_count = 10'000;
constexpr int hook_runs = 1000;
constexpr size_t held_hook_count = 1000;
constexpr int output_runs = 7;
constexpr Duration idle_time = 10s;
constexpr size_t large_request_bytes = 15 << 20;
constexpr int soak_events = 100'000;
constexpr int soak_samples = 10;
constexpr size_t soak_chats_at_once = 20;
constexpr int many_finished_cards = 20'000;
constexpr int few_finished_cards = 200;
constexpr int stop_hook_rounds = 30;
constexpr size_t stop_hooks_at_once = 16;

std::string chat_id(size_t number) {
    return fmt::format("8d1f6a52-77c1-4a0e-9c55-{:012}", number);
}

json::Object hook_event(std::string_view name, size_t chat) {
    return {{"hook_event_name", name}, {"session_id", chat_id(chat)}, {"cwd", "/home/me/project"}};
}

/// A deck of finished cards, each of its own chat, with the agent's last message of each.
Persisted finished_deck(int count) {
    Persisted saved;
    for (int i = 0; i < count; ++i) {
        Card card = test::sample_card(fmt::format("c-{}", i), CardKind::Finished, chat_id(i));
        card.body = std::string(600, 'x');
        saved.deck.push_back(std::move(card));
        saved.messages[chat_id(i)] = std::string(2000, 'x');
    }
    return saved;
}

Persisted large_state() {
    Persisted saved = finished_deck(card_count);
    for (int i = 0; i < archived_count; ++i) {
        const std::string id = chat_id(session_count + i);
        saved.archived[id] = {
            .id = id,
            .project = "project",
            .cwd = "/home/me/project",
            .title = fmt::format("Make the checkout page load faster, part {}", i),
            .last_active = rfc3339_ms(wall_now())};
    }
    return saved;
}

void expect(bool holds, const char* what) {
    if (!holds) throw std::runtime_error(what);
}

void start_sessions(DrivenApp& app) {
    for (int i = 0; i < session_count; ++i) {
        app.send_hook_event(hook_event("SessionStart", i)).read_all().value();
    }
    const auto state = app.call("get_state");
    expect(state["sessions"].elements().size() == session_count &&
               state["deck"].elements().size() == card_count,
           "the large state is not whole");
}

void report_tool_calls(const DrivenApp& empty, const DrivenApp& large) {
    const std::string hook = test::built_program("pelko-hook");
    for (const auto* app : {&empty, &large}) {
        app->home().write("event", pre_tool_use_event(chat_id(session_count - 1)));
    }

    // In turns, so that all meet the same load.
    Samples in_empty, in_large, nothing;
    for (int turn = 0; turn < hook_runs; ++turn) {
        in_empty.add(seconds_of([&] { run_as_hook(hook, empty.home().path()); }));
        in_large.add(seconds_of([&] { run_as_hook(hook, large.home().path()); }));
        nothing.add(seconds_of([&] { run_as_hook(EMPTY_PROGRAM, empty.home().path()); }));
    }
    for (const auto& [name, percent] :
         {std::pair("median", 50), std::pair("99th percentile", 99)}) {
        const double seconds = in_large.percentile(percent);
        report_ratio(fmt::format("PreToolUse, large state against empty, {}", name), seconds,
                     in_empty.percentile(percent), 1.5);
        report_ratio(fmt::format("PreToolUse against an empty program, {}", name), seconds,
                     nothing.percentile(percent), 2.5);
    }
}

/// How long Pelko takes over one turn of its own Claude Code that writes that many lines.
double turn_seconds(DrivenApp& app, int line_count) {
    std::string lines;
    for (int call = 0; call < line_count / 2; ++call) {
        lines += fmt::format(
            R"({{"type":"assistant","message":{{"content":[{{"type":"text","text":"Let me look at the next file."}},)"
            R"({{"type":"tool_use","id":"t{0}","name":"Read","input":{{"file_path":"/src/{0}.cpp"}}}}]}}}})"
            "\n"
            R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"t{0}","content":"{1}"}}]}}}})"
            "\n",
            call, std::string(200, 'x'));
    }
    const auto& home = app.home();
    home.write("lines", lines + R"({"type":"result","result":"Done."})"
                                "\n");
    home.write("nanoseconds", "");
    // It lets the start be published first, and sees its input closed once the last line is in.
    // Pelko's other runs of the program, such as its sign-in check, are not the turn.
    home.write_script("claude", R"(
        case " $* " in *" --session-id "*) ;; *) exit 1 ;; esac
        PATH=/usr/bin:/bin; sleep 0.3; start=$(date +%s%N)
        cat lines; cat >/dev/null; echo $(($(date +%s%N) - start)) >nanoseconds)");
    app.call("new_agent", {{"agent", "claude"}, {"cwd", ""}, {"prompt", "Read it all"}});
    expect(test::eventually([&] { return home.read("nanoseconds").ends_with('\n'); }),
           "the turn did not end");
    return std::stod(home.read("nanoseconds")) / 1e9;
}

void report_agent_output(DrivenApp& empty, DrivenApp& large) {
    Samples in_empty, in_large, four_times;
    for (int turn = 0; turn < output_runs; ++turn) {
        in_empty.add(turn_seconds(empty, 10'000));
        in_large.add(turn_seconds(large, 10'000));
        four_times.add(turn_seconds(empty, 40'000));
    }
    report_ratio("10,000 lines of a chat, large state against empty", in_large.median(),
                 in_empty.median(), 1.5);
    report_ratio("40,000 lines of a chat against 10,000", four_times.median(), in_empty.median(),
                 5);
}

void report_idleness(const DrivenApp& app) {
    const double before = app.cpu_seconds();
    const double elapsed = seconds_of([] { sleep_for(idle_time); });
    report_amount("Idle in the large state, share of a core",
                  100 * (app.cpu_seconds() - before) / elapsed, "%", 1);
}

void report_resident(const DrivenApp& app) {
    report_memory("Resident in the large state", resident_mb(app.pid()), 120);
}

/// What much on its hands costs the application, most of it against the same with nothing.
void report_large_state() {
    DrivenApp large(large_state());
    start_sessions(large);
    if (memory_rows_only()) {
        sleep_for(2s);  // For the last changes to be written.
        return report_resident(large);
    }
    DrivenApp empty;
    report_tool_calls(empty, large);
    sleep_for(2s);  // For the last changes to be written.
    report_idleness(large);
    report_resident(large);
    report_agent_output(empty, large);
}

void report_held_hooks(DrivenApp& app) {
    std::vector<Stream> hooks;
    json::Value state;
    const auto hold_until = [&](size_t count) {
        while (hooks.size() < count) {
            auto event = hook_event("PermissionRequest", hooks.size());
            event.set("tool_name", "Bash");
            event.set("tool_input", json::Object{{"command", "make test"}});
            hooks.push_back(app.send_hook_event(std::move(event)));
        }
        expect(test::eventually([&] {
                   state = app.call("get_state");
                   return state["deck"].elements().size() == count;
               }),
               "a held hook has no card");
    };

    hold_until(1);
    const size_t threads_before = app.thread_count();
    hold_until(held_hook_count);
    report_amount("Threads added by 1,000 held hooks",
                  double(app.thread_count()) - double(threads_before), "threads", 0);

    for (const auto& card : state["deck"].elements()) {
        const json::Object answer{
            {"cardId", card["id"]}, {"action", "deny"}, {"note", card["sessionId"]}};
        app.call("answer", {{"answer", answer}});
    }
    int wrong_answers = 0;
    for (size_t i = 0; i < hooks.size(); ++i) {
        wrong_answers += !hooks[i].read_all().value().contains(chat_id(i));
    }
    report_amount("Held hooks without their own answer", wrong_answers, "hooks", 0);
}

/// A Write of a large file, as Claude Code asks for it.
json::Value large_write_request(size_t chat) {
    std::string content;
    content.reserve(large_request_bytes);
    while (content.size() < large_request_bytes) {
        content += fmt::format("Line {} of a file that the agent writes.\n", content.size());
    }
    auto event = hook_event("PermissionRequest", chat);
    event.set("tool_name", "Write");
    event.set("tool_input",
              json::Object{{"file_path", fmt::format("/home/me/project/{}.txt", chat)},
                           {"content", std::move(content)}});
    return event;
}

/// Requests that arrive at once and wait on their cards cost what their cards keep, beside the
/// moment when they are read.
void report_large_requests(size_t count) {
    DrivenApp app;
    const double before = resident_mb(app.pid());
    std::vector<Stream> hooks(count);
    {
        TaskGroup senders;
        for (size_t i = 0; i < count; ++i) {
            senders.spawn("hook",
                          [&, i] { hooks[i] = app.send_hook_event(large_write_request(i)); });
        }
        senders.join();
    }
    expect(
        test::eventually([&] { return app.call("get_state")["deck"].elements().size() == count; }),
        "a large request has no card");
    sleep_for(1s);  // For what the last request took while it was read to be let go.

    const double requests_mb = double(count * large_request_bytes) / (1 << 20);
    report_memory_ratio(
        fmt::format("Resident added by {} waiting 15 MiB requests, against them", count),
        resident_mb(app.pid()) - before, requests_mb, 0.1);
    report_memory_ratio(
        fmt::format("Peak resident added by {} 15 MiB requests, against them", count),
        peak_resident_mb(app.pid()) - before, requests_mb, 1.5);
}

/// What the application holds at one moment of the soak.
struct Holdings {
    double resident_mb = 0;
    double threads = 0;
    double descriptors = 0;
    double children = 0;
};

double children_of(int pid) {
    double count = 0;
    for (const auto& task : files::entries(fmt::format("/proc/{}/task", pid))) {
        const auto listed = files::read(fmt::format("/proc/{}/task/{}/children", pid, task.name));
        if (!listed) continue;
        for (const char c : *listed) count += c == ' ';
    }
    return count;
}

Holdings holdings(const DrivenApp& app) {
    return {.resident_mb = resident_mb(app.pid()),
            .threads = double(app.thread_count()),
            .descriptors = double(files::entries(fmt::format("/proc/{}/fd", app.pid())).size()),
            .children = children_of(app.pid())};
}

/// Chats come and go: each makes its turn, ends it in a card that the user answers, and ends;
/// the next chat takes its place. What the application holds must level off.
void report_soak(DrivenApp& app) {
    size_t next_chat = 1'000'000;
    std::vector<size_t> chats;
    for (size_t i = 0; i < soak_chats_at_once; ++i) chats.push_back(next_chat++);
    const std::vector<std::string_view> turn = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                                "PostToolUse",  "PreToolUse",       "PostToolUse",
                                                "Stop",         "SessionEnd"};
    const auto send = [&](std::string_view name, size_t chat) {
        auto event = hook_event(name, chat);
        if (name.starts_with("P")) {
            event.set("tool_name", "Bash");
            event.set("tool_input", json::Object{{"command", "make test"}});
        }
        if (name == "Stop") event.set("last_assistant_message", "The tests pass.");
        app.send_hook_event(std::move(event)).read_all().value();
    };

    std::vector<Holdings> samples;
    const int per_sample = soak_events / soak_samples;
    const double seconds = seconds_of([&] {
        for (int sent = 0; sent < soak_events;) {
            for (size_t& chat : chats) {
                for (const auto name : turn) send(name, chat);
                sent += int(turn.size());
                chat = next_chat++;
            }
            const auto state = app.call("get_state");
            for (const auto& card : state["deck"].elements()) {
                const json::Object answer{{"cardId", card["id"]}, {"action", "primary"}};
                app.call("answer", {{"answer", answer}});
            }
            if (int(samples.size()) < sent / per_sample) samples.push_back(holdings(app));
        }
    });
    sleep_for(2s);  // For the last answers to be let go and the last saves to be written.
    const Holdings last = holdings(app);
    const Holdings& half = samples[samples.size() / 2 - 1];
    report_time("100,000 hook events with chats coming and going", seconds);
    report_memory("Resident growth over the soak's second half",
                  last.resident_mb - half.resident_mb, 4);
    report_amount("Threads added over the soak's second half", last.threads - half.threads,
                  "threads", 0);
    report_amount("Descriptors added over the soak's second half",
                  last.descriptors - half.descriptors, "descriptors", 0);
    report_amount("Children left after the soak", last.children, "processes", 0);
    fmt::print(stderr, "soak (resident MB, threads, descriptors, children):");
    for (const auto& sample : samples) {
        fmt::print(stderr, " ({:.1f}, {}, {}, {})", sample.resident_mb, sample.threads,
                   sample.descriptors, sample.children);
    }
    fmt::print(stderr, " last ({:.1f}, {}, {}, {})\n", last.resident_mb, last.threads,
               last.descriptors, last.children);
}

/// Stop hooks of chats that end their turns at the same moment, each of which brings a finished
/// card, timed from the event sent to the reply read. `first_chat` is the number of the first
/// chat, which lies beyond the deck's.
void stop_hooks(const DrivenApp& app, size_t first_chat, Samples& samples) {
    // Threads of their own, as hook programs are: the tasks here share theirs with the reader of
    // what the application prints.
    std::vector<double> seconds(stop_hooks_at_once);
    {
        std::vector<std::jthread> hooks;
        for (size_t i = 0; i < stop_hooks_at_once; ++i) {
            hooks.emplace_back([&, i] {
                auto event = hook_event("Stop", first_chat + i);
                event.set("last_assistant_message", "The tests pass.");
                seconds[i] =
                    seconds_of([&] { app.send_hook_event(std::move(event)).read_all().value(); });
            });
        }
    }
    for (const double each : seconds) samples.add(each);
}

/// A Stop hook waits until its card is on disk, and the state file holds every other card too.
void report_stop_hooks() {
    DrivenApp few(finished_deck(few_finished_cards));
    DrivenApp many(finished_deck(many_finished_cards));
    Samples in_few, in_many;
    // In turns, so that both meet the same load.
    for (int round = 0; round < stop_hook_rounds; ++round) {
        const size_t first_chat = many_finished_cards + round * stop_hooks_at_once;
        stop_hooks(few, first_chat, in_few);
        stop_hooks(many, first_chat, in_many);
    }
    for (const auto& [name, percent] :
         {std::pair("median", 50), std::pair("99th percentile", 99)}) {
        report_ratio(fmt::format("Stop hook, 20,000 finished cards against 200, {}", name),
                     in_many.percentile(percent), in_few.percentile(percent), 1.5);
    }
}

void allow_many_connections() {
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
}

}  // namespace
}  // namespace pelko::bench

int main(int argc, char** argv) {
    using namespace pelko::bench;
    allow_many_connections();
    // "soak" runs the soak alone, "requests" the large requests and "stops" the Stop hooks.
    const std::string_view only = argc < 2 ? "" : argv[1];
    if (only.empty()) {
        report_large_state();
        if (!memory_rows_only()) {
            DrivenApp holding;
            report_held_hooks(holding);
        }
    }
    if ((only.empty() && !memory_rows_only()) || only == "stops") report_stop_hooks();
    if (only.empty() || only == "requests") {
        for (const size_t count : {10, 30}) report_large_requests(count);
    }
    if (only.empty() || only == "soak") {
        DrivenApp soaked;
        report_soak(soaked);
    }
}
