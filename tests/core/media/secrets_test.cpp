#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/text.h"
#include "core/media/secret_names.h"
#include "core/media/secret_scan.h"

namespace pelko::media {
namespace {

TEST(SecretNames, AreKnownByFolderNameOrExtension) {
    for (const auto* path : {"/u/.ssh/config",
                             "/p/.git/HEAD",
                             "/u/Library/Keychains/a.png",
                             "/u/.claude/settings.json",
                             "/u/.claude/./settings.json",
                             "/u/.claude/projects/x/auth.json",
                             "/u/.config/gh/hosts.yml",
                             "/u/.config/gcloud/notes.md",
                             "/p/.ENV",
                             "ID_RSA",
                             "prod.env",
                             ".env.local",
                             ".env-staging",
                             ".env_test",
                             "passwords.csv",
                             "my_credentials.csv",
                             "service_account_key.json",
                             "client_secret_1.json",
                             "a.credentials.json",
                             "/p/server.PEM",
                             "login.keychain-db"}) {
        EXPECT_TRUE(is_secret_path(path)) << path;
    }
    for (const auto* path :
         {"", "/", "/u/.claude/notes/settings.json", "/u/Downloads/auth.json", "environment.md",
          "envoy.yaml", "passwords.png", "account.json", "/p/.github/ci.yml", "/p/my.ssh/a.md"}) {
        EXPECT_FALSE(is_secret_path(path)) << path;
    }
}

// The samples are put together here, so that no scanner takes this file for a leak.
const std::string key_line = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gt";
const std::string access_key = "wJalrXUtnFEMI/K7MDENG/" + std::string("bPxRfiCYz9Qm3TvLp1");
const std::string access_name = "aws_secret" + std::string("_access_key");

std::string block(std::string_view body, std::string_view line_break = "\n",
                  std::string_view label = "RSA PRIVATE KEY") {
    return fmt::format("-----BEGIN {0}-----{1}{2}{1}-----END {0}-----", label, line_break, body);
}

TEST(SecretScan, FindsKeysHoweverTheyAreWrapped) {
    for (const std::string& text : {
             "Notes\n\n" + block(key_line),
             block(key_line, "\r\n"),
             block(key_line, " "),
             block(key_line, "\n# "),
             block(key_line, "</code></p>\n<p><code>"),
             block(key_line, "<BR />"),
             block(key_line, "\\n\" +\n    \""),
             R"({"private_key": ")" + block(key_line, "\\n") + R"(\n"})",
             block("Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n" + key_line),
             block("Ab3dEf9hQ\nZx8Kq2Lm7"),
             block("...") + "\n" + block(key_line),
             block("AAAA", "\n", "CERTIFICATE") + block(key_line),
             std::string(R"({"type": "service_account"})"),
             std::string(R"("{\"type\": \"authorized_user\"}")"),
             std::string(R"({\u0022type\u0022: \u0022service_account\u0022})"),
             access_name + " = " + access_key,
             "export " + text::to_upper(access_name) + "='" + access_key + "'",
             fmt::format(R"({{\"{}\": \"{}\"}})", access_name,
                         text::replace_all(access_key, "/", "\\/")),
         }) {
        EXPECT_TRUE(holds_secret(text)) << text;
    }
}

TEST(SecretScan, LetsSamplesAndPlaceholdersPass) {
    for (const std::string& text : {
             block("<your key here>"),
             block("..."),
             block("REDACTED", "\\n"),
             block("EXAMPLE\n" + key_line),
             block("Ab3dEf9hQ\nEXAMPLE\nZx8Kq2Lm7"),
             block(key_line, "\n", "CERTIFICATE"),
             block(key_line, "\n", "PUBLIC KEY"),
             block("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
             "It begins `-----BEGIN RSA PRIVATE KEY-----`\n" + key_line,
             std::string("-----BEGIN RSA PRIVATE KEY-----"),
             std::string("-----BEGIN \\u00"),
             std::string(R"({"type": "user", "note": "a service_account"})"),
             access_name + " = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
             access_name + " = <" + access_key + ">",
             access_name + " = " + access_key + "A",
             access_name + " =\n" + access_key,
             "my_" + access_name + " = " + access_key,
         }) {
        EXPECT_FALSE(holds_secret(text)) << text;
    }
}

}  // namespace
}  // namespace pelko::media
