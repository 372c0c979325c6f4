/*
 * Judges from a path alone whether its file is likely to hold credentials. The path becomes a list
 * of lowercase names, which is tested first as a whole against runs of folder and file names, and
 * then by its last name: exact matches, prefixes and suffixes, and the extension. Since the text
 * compared is in lower case, a table entry with a capital letter would never match.
 */
#include "core/media/secret_names.h"

#include <algorithm>

#include "base/utility.h"
#include "core/media/path_names.h"

namespace pelko::media {
namespace {

// clang-format off
/// Runs of whole names, anywhere in a path.
constexpr std::string_view secret_places[] = {
    "/.ssh/", "/.aws/", "/.git/", "/.kube/", "/.gnupg/", "/keychains/", "/.system_generated/",
    "/.m2/settings.xml/", "/.pelko/remote/", "/.codex/config.toml/", "/.docker/config.json/",
    "/.config/gcloud/", "/.claude/settings.json/", "/.vercel/auth.json/",
    "/github-copilot/apps.json/", "/github-copilot/hosts.json/",
    "/.gemini/antigravity/daemon/", "/.config/gh/hosts.yml/",
};

constexpr std::string_view secret_names[] = {
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519",
    "id_rsa.pub", "id_dsa.pub", "id_ecdsa.pub", "id_ed25519.pub", "known_hosts", "authorized_keys",
    ".envrc", ".netrc", ".npmrc", ".pypirc", ".yarnrc", ".yarnrc.yml", ".pgpass",
    ".mcp.json", ".claude.json", "settings.local.json", "claude_desktop_config.json",
    "ngrok.yml", "ngrok.yaml", "token.json", "logins.json", "rootkey.csv", "oauth_creds.json",
    "firebase-tools.json", "msal_token_cache.json",
    "credentials", "credentials.csv", "credentials.json", "credentials.toml", ".git-credentials",
    "credentials.tfrc.json", "application_default_credentials.json",
};

// Compared with the extension as `path_extension` gives it, so entries carry no leading dot.
constexpr std::string_view secret_extensions[] = {
    "p8", "env", "pem", "key", "p12", "pfx", "jks", "kdbx", "ovpn", "keystore", "keychain",
    "keychain-db",
};
// clang-format on

bool holds_any(std::string_view text, std::initializer_list<std::string_view> pieces) {
    return std::ranges::any_of(pieces, [&](auto piece) { return text.contains(piece); });
}

bool is_secret_name(std::string_view name) {
    // Takes "prod.env" and ".env.local" alike. ".envrc" has no separator after ".env", so it needs
    // its own entry in the table of names.
    const bool is_environment = name.ends_with(".env") || name.starts_with(".env.") ||
                                name.starts_with(".env-") || name.starts_with(".env_");
    if (is_environment || contains(secret_names, name)) return true;
    if (name.starts_with("client_secret") || name.ends_with(".credentials.json")) return true;

    const auto extension = paths::path_extension(name).value_or("");
    // Much ordinary data is CSV or JSON, so for these two the name has to say more:
    // "passwords.csv" counts and "report.csv" does not.
    if (extension == "csv") {
        return holds_any(name, {"password", "accesskeys", "access_keys", "access-keys"}) ||
               name.ends_with("_credentials.csv");
    }
    if (extension == "json") return holds_any(name, {"service-account", "service_account"});
    return contains(secret_extensions, extension);
}

}  // namespace

bool is_secret_path(const Path& path) {
    const auto names = lower_names(path);
    // `back()` below needs at least one name.
    if (names.empty()) return false;

    // With a slash at both ends, a place can match whole names at the very start or end too: home,
    // .docker and config.json give "/home/.docker/config.json/".
    const auto whole = '/' + text::join(names, "/") + '/';
    if (std::ranges::any_of(secret_places, [&](auto place) { return whole.contains(place); })) {
        return true;
    }
    // Many programs use this name, so it counts only below one of these folders, at any depth.
    if (names.back() == "auth.json") {
        return holds_any(whole, {"/.claude/", "/.vercel/", "/.config/", "/.codex/"});
    }
    return is_secret_name(names.back());
}

}  // namespace pelko::media
