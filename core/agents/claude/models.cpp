/*
 * Keeps the list of models that Claude Code offers in a memory cache, backed by a file for the
 * account. The cache belongs to a key of program, account folder and sign-in number; when the key
 * changes, its contents are dropped or read from the file again. Readers take what the cache holds
 * and never wait for Claude Code, while a background probe asks it and updates file and cache. The
 * cache's mutex guards these steps but is not held during the question itself; a flag keeps a
 * second probe from starting meanwhile.
 */
#include "core/agents/claude/models.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/form.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/choices.h"
#include "core/agents/claude/runtime.h"
#include "core/state/search_path.h"

namespace pelko::claude {
namespace {

// The longest that one question may take.
constexpr auto probe_time = 8s;
// The wait after a question that brought no answer; after a good one the configured age of the
// catalog applies.
constexpr auto retry_pause = 60s;
// The request id is the one that answer_in looks for, so both must change together. The line break
// stands outside the raw string, where it is a real one, and ends the message.
constexpr std::string_view probe_request =
    R"({"type":"control_request","request_id":"pelko-models","request":{"subtype":"initialize"}})"
    "\n";

// What the file holds. The scope is compared on reading, so a list from another configuration is
// ignored.
struct SavedModels {
    std::string scope;  ///< The configuration's fingerprint.
    std::vector<ModelChoice> models;
    std::string default_model;
};

json::Form json_form(json::Tag<SavedModels>) {
    return json::record("Saved", json::required("scope", &SavedModels::scope),
                        json::required("models", &SavedModels::models),
                        json::required("default_model", &SavedModels::default_model));
}

/// Starts no search for the program: whoever asks for models has been through one.
std::optional<ClaudeProbeKey> claude_model_probe_key(Core& core) {
    if (!core.config.serves(AgentKind::Claude)) return std::nullopt;
    const auto search_path = agent_search_path(core);
    // Two layers: an empty outer value means that no search result is known yet, an empty inner
    // one that the program was searched for and not found. Only the second rules out a key. The
    // first gives a key without a program, which is enough to read saved models but not to probe.
    const auto searched = core.config.claude_bin
                              ? std::make_optional(find_claude_binary(core, search_path))
                              : cached_claude_binary(core, search_path, Duration::max());
    if (searched && !*searched) return std::nullopt;
    const auto accounts = usable_claude_accounts(core);
    if (accounts.empty()) return std::nullopt;

    // The number sets the key after a sign-in apart from the one before, even when program and
    // folder are the same.
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    return ClaudeProbeKey{searched.value_or(std::nullopt), accounts.front().folder,
                          auth.sign_in.number};
}

// A folder that ends in "work" gives claude-models/work.json. An account without a folder uses the
// terminal account's id as the name.
Path saved_claude_models_path(const CoreConfig& config, const ClaudeProbeKey& key) {
    const auto stem =
        key.account_folder.and_then(paths::file_name).value_or(std::string(terminal_account_id));
    return config.data_home / "claude-models" / (stem + ".json");
}

/// Its id becomes an argument of Claude Code's.
bool is_trustworthy(const ModelChoice& model) {
    // Permissions are refused because the saved list has no say in them: read_saved_models takes
    // them from the current configuration.
    return !model.id.empty() && !model.id.starts_with('-') &&
           std::ranges::none_of(text::to_chars(model.id), text::is_control) && !model.permissions &&
           !model.default_permission;
}

std::optional<AgentOptions> read_saved_models(const CoreConfig& config, const ClaudeProbeKey& key) {
    // Read as it is written, through the data folder that the start checked.
    auto saved = json::from_text<SavedModels>(
        read_data_bytes(saved_claude_models_path(config, key)).value_or(""));
    // The file counts as a whole or not at all: one unfit model, or a default that is not in the
    // list, discards it. A missing file reads as empty text, which does not parse and ends here
    // too.
    if (!saved || saved->scope != claude_config_fingerprint(config, key.account_folder) ||
        !contains(saved->models, saved->default_model, &ModelChoice::id) ||
        !std::ranges::all_of(saved->models, is_trustworthy)) {
        return std::nullopt;
    }
    auto options = claude_agent_options(config.permission_mode);
    options.models = std::move(saved->models);
    options.default_model = std::move(saved->default_model);
    return options;
}

/// Runs `use` on a worker with the cache locked and in line with the key.
auto with_cache(Core& core, const ClaudeProbeKey& key, auto use) {
    return run_blocking([&] {
        auto& cache = core.claude->models;
        std::lock_guard lock(cache.mutex);
        if (cache.key != key) {
            // After a sign-in the same folder may hold another account, and the file not know yet.
            const bool signed_in_anew = cache.key &&
                                        cache.key->account_folder == key.account_folder &&
                                        cache.key->sign_in_number != key.sign_in_number;
            // Sign-in number 3 becoming 4 for one folder empties the list until a probe answers. A
            // change to another folder loads that account's file.
            cache.options = signed_in_anew ? std::nullopt : read_saved_models(core.config, key);
            cache.key = key;
            // Without a set time, the next probe is due at once.
            cache.next_probe.reset();
        }
        // The mutex is still held here, so `use` must not lock the cache again.
        return use(cache);
    });
}

// The output has one JSON message to a line, and others may surround the answer. A line that does
// not parse counts as null and is passed over. Null is also the result when no line answers the
// request with success.
json::Value answer_in(std::string_view output) {
    for (const auto line : text::lines(output)) {
        const auto message = json::parse(line).value_or(nullptr);
        const auto& response = message["response"];
        if (message["type"].string_or() == "control_response" &&
            response["request_id"].string_or() == "pelko-models" &&
            response["subtype"].string_or() == "success") {
            return response["response"];
        }
    }
    return nullptr;
}

// The key must have a program, which probe_claude_models_if_due sees to. Every failure gives an
// empty result, which keep_answer turns into a later retry.
std::optional<AgentOptions> ask_for_models(Core& core, const ClaudeProbeKey& key) {
    const auto& folder = key.account_folder;
    if (folder && !run_blocking([&] { return files::is_folder(*folder); })) return std::nullopt;

    auto command = claude_query_command(core, *key.program, folder);
    // Only the initialize request is to be answered, so the run is stripped down: no hooks, no
    // tools, no turns and no saved session that would show up among the user's chats.
    command.arguments = {"--print",
                         "--input-format",
                         "stream-json",
                         "--output-format",
                         "stream-json",
                         "--verbose",
                         "--safe-mode",
                         "--setting-sources",
                         "user",
                         "--no-session-persistence",
                         "--disable-slash-commands",
                         "--strict-mcp-config",
                         "--settings",
                         R"({"disableAllHooks":true})",
                         "--max-turns",
                         "0",
                         "--tools",
                         ""};
    const auto run = run_program(std::move(command),
                                 {.input = std::string(probe_request), .timeout = probe_time});
    if (!run || !run->status.succeeded()) return std::nullopt;

    return run_blocking([&] {
        const auto answer = answer_in(run->output);
        // Both must hold: an account reported as "firstParty" still counts as Other when a custom
        // API is configured.
        const bool is_first_party = answer["account"]["apiProvider"].string_or() == "firstParty" &&
                                    !claude_custom_api_configured(core.config, folder);
        return read_model_list(answer["models"],
                               is_first_party ? Provider::FirstParty : Provider::Other,
                               core.config.permission_mode);
    });
}

/// True when what is offered may have changed.
bool keep_answer(Core& core, const ClaudeProbeKey& key, std::optional<AgentOptions> options) {
    auto& cache = core.claude->models;
    std::lock_guard lock(cache.mutex);
    // Cleared before the key is compared; otherwise an outdated answer would leave the flag set
    // and block every later probe.
    cache.is_probing = false;
    // The answer belongs to an earlier key and is dropped. True still makes the caller look again,
    // as the offer now follows another key.
    if (cache.key != key) return true;
    cache.next_probe = steady_now() + (options ? core.config.model_catalog_max_age : retry_pause);
    // A failed probe keeps the old list and reports no news. A good one replaces the list and is
    // news only if it differs, as the first answer does from an empty cache.
    return options && std::exchange(cache.options, options) != options;
}

// The fingerprint is taken before and after the question. The file is written only if it and the
// key stayed the same, since the answer would otherwise be saved under a configuration that it may
// not come from. The cache has its own check of the key in keep_answer.
bool probe_claude_models(Core& core, const ClaudeProbeKey& key) {
    const auto fingerprint = [&] {
        return claude_config_fingerprint(core.config, key.account_folder);
    };
    const auto scope = run_blocking(fingerprint);
    auto options = ask_for_models(core, key);
    return run_blocking([&] {
        if (options && scope && claude_model_probe_key(core) == key && fingerprint() == scope) {
            write_file_atomic(
                saved_claude_models_path(core.config, key),
                json::to_pretty_text(SavedModels{*scope, options->models, options->default_model}));
        }
        return keep_answer(core, key, std::move(options));
    });
}

/// "opus" stands for the newest model of that family.
std::optional<ModelChoice> family_choice(const AgentOptions& listed, const std::string& family) {
    // A copy, since the id is overwritten: for "opus", the first model of that family not marked
    // as older is returned under the id "opus", with its other details kept. The listed model
    // stays as it is.
    for (auto model : listed.models) {
        const auto version = classify_claude_model(model.id);
        if (model.older || !version || version->family != family) continue;
        model.id = family;
        return model;
    }
    return std::nullopt;
}

/// Without a list, a model passes that Pelko knows or that a routine was once allowed to name.
std::optional<ModelChoice> unlisted_choice(Core& core, const std::string& id) {
    if (id.starts_with('-')) return std::nullopt;
    const auto accounts = usable_claude_accounts(core);
    const auto folder = accounts.empty() ? std::nullopt : accounts.front().folder;
    const auto known =
        is_known_claude_model(id) ? older_model_choice(id, claude_effort_levels()) : std::nullopt;
    // Being known is not enough here: the model passes on that ground only where a custom API is
    // configured. Otherwise a routine has to name it.
    if (known && run_blocking([&] { return claude_custom_api_configured(core.config, folder); }))
        return known;

    const auto names_it = [&](const Routine& routine) {
        return routine.agent == AgentKind::Claude && routine.model == id;
    };
    // Takes the state lock for this one search, so the caller must not hold it.
    if (std::ranges::none_of(core.lock()->routine_list, names_it)) return std::nullopt;
    // Nothing more is known of such a model, so its id serves as label and all effort levels are
    // offered.
    return ModelChoice{.id = id, .label = id, .efforts = claude_effort_levels()};
}

}  // namespace

std::optional<AgentOptions> claude_model_choices(Core& core) {
    const auto key = claude_model_probe_key(core);
    if (!key) return std::nullopt;
    // Empty also while the key is valid but no answer has been saved or received yet.
    return with_cache(core, *key, [](const ModelCache& cache) { return cache.options; });
}

void probe_claude_models_if_due(Core& core, Job on_news) {
    const auto key = core.closing ? std::nullopt : claude_model_probe_key(core);
    if (!key || !key->program) return;
    with_cache(core, *key, [&](ModelCache& cache) {
        // The flag is tested and set under one lock, so two callers cannot both start a probe.
        if (cache.is_probing || cache.next_probe > steady_now()) return;
        cache.is_probing = true;
        core.tasks.spawn("claude models",
                         [&core, key = *key, on_news = std::move(on_news)]() mutable {
                             if (probe_claude_models(core, key) && !core.closing) on_news();
                         });
    });
}

AgentOptions claude_offered_options(Core& core, const std::optional<std::string>& model) {
    const auto listed = claude_model_choices(core);
    auto options = listed.value_or(claude_agent_options(core.config.permission_mode));
    // A model that is given but blank does not fall back to the configured one; then nothing is
    // added.
    const auto id = text::non_blank(model ? model : core.config.model);
    if (!id || contains(options.models, *id, &ModelChoice::id)) return options;
    // With a list, only a family name can add a model; any other unlisted id stays out, and the
    // caller's check will not find it. Without a list, the stricter grounds of unlisted_choice
    // decide.
    if (auto choice = listed ? family_choice(*listed, *id) : unlisted_choice(core, *id)) {
        options.models.push_back(*std::move(choice));
    }
    return options;
}

}  // namespace pelko::claude
