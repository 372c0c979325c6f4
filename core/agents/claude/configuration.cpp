/*
 * Works out which folder, account file and settings files a Claude Code process would read for an
 * account, and condenses what decides on its models into one hash. The same lookup of locations
 * serves the hash and the test for another endpoint or a limited choice of models, so both look at
 * the same settings files. Variables come through one function, which prefers the configured
 * environment to that of this process. Nothing is kept between calls: each one reads the files
 * anew.
 */
#include "core/agents/claude/configuration.h"

#include "base/files.h"
#include "base/hash.h"
#include "base/json/value.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::claude {
namespace {

constexpr const char* model_variables[] = {"ANTHROPIC_BASE_URL",
                                           "CLAUDE_CODE_USE_BEDROCK",
                                           "CLAUDE_CODE_USE_VERTEX",
                                           "CLAUDE_CODE_USE_FOUNDRY",
                                           "ANTHROPIC_MODEL",
                                           "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                           "ANTHROPIC_DEFAULT_FABLE_MODEL",
                                           "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                           "ANTHROPIC_DEFAULT_HAIKU_MODEL"};

struct Locations {
    Path folder;
    Path account_file;
    std::vector<Path> settings_files;
};

Locations locations_of(const CoreConfig& config, std::optional<Path> own_folder) {
    // The account's own folder wins over CLAUDE_CONFIG_DIR, and that over the configured home.
    // Only the home keeps its account file at a path of its own; with either of the others it lies
    // inside the folder.
    if (!own_folder) own_folder = config_env_var(config, "CLAUDE_CONFIG_DIR");
    const auto folder = own_folder.value_or(config.claude_home);
    Locations locations{
        .folder = folder,
        .account_file = own_folder ? folder / ".claude.json" : config.claude_json,
        .settings_files = {folder / "settings.json", folder / "remote-settings.json"}};
    // Without this check a settings file that is also the folder's own would be read and hashed
    // twice.
    if (!paths::same_components(config.claude_settings, locations.settings_files.front())) {
        locations.settings_files.push_back(config.claude_settings);
    }
    return locations;
}

/// Nothing for a file that is not there.
Result<std::optional<std::string>> read_if_present(const Path& file) {
    auto bytes = files::read(file);
    if (!bytes && bytes.error().is_not_found()) return std::nullopt;
    return TRY(std::move(bytes));
}

// An unset value becomes null while an empty one stays a string, so the two give different
// fingerprints.
Result<json::Value> text_or_null(const std::optional<std::string>& text) {
    if (text && !text::is_valid_utf8(*text)) return fail("not UTF-8");
    return json::Value(text);
}

/// Only who is signed in counts: Claude Code rewrites the rest of the file all the time.
Result<std::string> account_identity(const Path& file) {
    const auto bytes = TRY(read_if_present(file));
    // A file that is missing gives empty text and one without an account gives "null", so the two
    // states stay apart.
    if (!bytes) return "";
    const auto document = TRY(json::parse(*bytes));
    const auto& account = document["oauthAccount"];
    if (document.is_object() && account.is_null()) return "null";

    const auto& organization = account["organizationUuid"];
    if (!account["accountUuid"].is_string() ||
        !(organization.is_null() || organization.is_string())) {
        return fail("not an account");
    }
    return json::to_text(
        json::Object{{"accountUuid", account["accountUuid"]}, {"organizationUuid", organization}});
}

// A single part that cannot be read fails the whole, so a fingerprint never stands for half of the
// configuration.
Result<std::string> fingerprinted_bytes(const CoreConfig& config, const Locations& locations) {
    const auto folder = TRY(text_or_null(locations.folder.native()));
    const auto program = TRY(text_or_null(config.claude_bin));
    auto bytes = json::to_text(json::Array{folder, program});
    bytes += TRY(account_identity(locations.account_file));
    // The JSON quotes keep neighbours apart: "ab" before "c" gives other bytes than "a" before
    // "bc". The order of the table is part of the result.
    for (const auto* name : model_variables)
        bytes += json::to_text(TRY(text_or_null(config_env_var(config, name))));
    for (const Path& file : locations.settings_files) {
        if (const auto settings = TRY(read_if_present(file))) {
            std::ranges::copy(sha256(*settings), std::back_inserter(bytes));
        } else {
            // One zero byte stands in for the digest, so a missing file differs from an empty one.
            bytes += '\0';
        }
    }
    return bytes;
}

}  // namespace

std::optional<std::string> config_env_var(const CoreConfig& config, const char* name) {
    // A configured environment replaces the real one entirely: a name that it lacks is unset, even
    // if this process has it.
    if (!config.claude_env) return environment_variable(name);
    const auto* value = lookup(*config.claude_env, name);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<std::string> claude_config_fingerprint(const CoreConfig& config,
                                                     const std::optional<Path>& account_folder) {
    const auto bytes = fingerprinted_bytes(config, locations_of(config, account_folder));
    return bytes ? std::optional(sha256_hex(*bytes)) : std::nullopt;
}

bool claude_custom_api_configured(const CoreConfig& config,
                                  const std::optional<Path>& account_folder) {
    if (config_env_var(config, "ANTHROPIC_BASE_URL")) return true;
    return std::ranges::any_of(
        locations_of(config, account_folder).settings_files, [](const Path& file) {
            // A file that cannot be read counts as empty here, whereas it makes the fingerprint
            // fail. The names are searched in the plain text, so they count at any depth.
            const auto settings = files::read(file).value_or("");
            return text::is_valid_utf8(settings) &&
                   (settings.contains("availableModels") || settings.contains("deniedModels") ||
                    settings.contains("ANTHROPIC_BASE_URL"));
        });
}

}  // namespace pelko::claude
