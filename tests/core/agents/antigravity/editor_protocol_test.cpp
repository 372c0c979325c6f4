/*
 * Feeds the editor's JSON and pending steps straight into the functions that read or answer them,
 * with no core running and no socket open. One half checks what goes out: request lines, the model
 * picked for a choice, and the verdict sent back for an answered card. The other half checks what
 * comes in: model catalogs, quota records and the cards shown for a waiting step. Functions that
 * depend on time take it as an argument, so one fixed instant serves every test that needs it.
 */
#include "core/agents/antigravity/editor/language_server.h"
#include "core/agents/antigravity/editor/model_config.h"
#include "core/agents/antigravity/editor/quota.h"
#include "core/agents/antigravity/editor/step_cards.h"
#include "tests/core/agents/antigravity/fixture.h"

namespace pelko::antigravity {
namespace {

using namespace ::testing;
using namespace antigravity_files;

const Timestamp now = *parse_rfc3339("2025-03-04T12:00:00Z");

TEST(LanguageServerRequests, ANewConversationIsTwoCallsOnOneLine) {
    // A tab separates the fields and a newline ends the line, so the tab and newline inside the
    // prompt must leave as JSON escapes. Split on tabs, the line then gives exactly five fields:
    // the id, then a method and a body for each call.
    const auto line = language_server_request(
        "agy-1", request::start_conversation("/a b/é", std::nullopt, {"one\ttwo\n", "M1"}));
    // The second body carries a literal {cascadeId}, because the conversation's id exists only
    // once the first call has been answered. In the folder's URI the slashes stay, the space
    // becomes %20, and é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_THAT(text::split(line, "\t"),
                ElementsAre("agy-1", "exa.language_server_pb.LanguageServerService/StartCascade",
                            EndsWith(R"("workspaceUris":["file:///a%20b/%C3%A9"]})"),
                            EndsWith("/SendUserCascadeMessage"),
                            R"({"cascadeId":"{cascadeId}","items":[{"text":"one\ttwo\n"}],)"
                            R"("cascadeConfig":{"plannerConfig":{"planModel":"M1"}}})"
                            "\n"));
}

const json::Value& model_config() {
    static const auto config = parsed(R"({
        'clientModelConfigs': [
            {'modelId': 'solo', 'label': ' Solo ', 'modelOrAlias': {'alias': 'A'}},
            {'modelId': 'm-low', 'modelOrAlias': {'model': 'L'}},
            {'modelId': 'm-high', 'modelOrAlias': {'model': 'H'}},
            {'modelId': 'm-xhigh', 'modelOrAlias': {'model': 'X'}},
            {'modelId': 'solo', 'modelOrAlias': {'model': 'repeated'}},
            {'modelId': 'nameless'}],
        'groupedModels': {
            'm': {'displayName': 'M', 'supportedThinkingLevels': [
                {'thinkingSuffix': 'low', 'thinkingDisplayName': 'Quick'}, {'thinkingSuffix': 'HIGH'},
                {'thinkingSuffix': 'xhigh', 'thinkingDisplayName': 'XHigh'}, {'thinkingSuffix': 'max'}]},
            'empty': {'supportedThinkingLevels': [{'thinkingSuffix': 'low'}]}}})");
    return config;
}

TEST(EditorModels, ThinkingLevelsFoldIntoEfforts) {
    // The shared config is a const reference to a static. Plain auto makes an object of this
    // test's own, which can be changed below without touching what other tests read.
    auto config = model_config();
    const auto catalog = antigravity_model_config(config).value();
    // Three model entries become one choice with three efforts. HIGH matches m-high whatever its
    // case and gets the standard name, Quick is kept as given, and XHigh becomes Extra high. The
    // max level is left out, as no m-max entry backs it.
    const ModelChoice grouped{
        "m",
        "M",
        {{Effort::Low, "Quick"}, {Effort::High, "High"}, {Effort::XHigh, "Extra high"}},
        Effort::High};
    EXPECT_THAT(catalog.models, ElementsAre(ModelChoice{"solo", "Solo"}, grouped));
    EXPECT_EQ(catalog.default_model, "solo");

    // The override names L, the model behind m-low, so it selects both the group m and the effort
    // Low within it.
    config.set("defaultOverrideModelConfig", parsed("{'modelOrAlias': {'model': 'L'}}"));
    const auto preferring = antigravity_model_config(config).value();
    EXPECT_EQ(preferring.default_model, "m");
    EXPECT_EQ(preferring.models[1].default_effort, Effort::Low);
    // A config whose entries give no usable model is a failure, not an empty catalog.
    EXPECT_FALSE(antigravity_model_config(parsed("{'clientModelConfigs': [{}]}")));
}

TEST(EditorModels, AChoiceBecomesAPlanningModel) {
    const auto catalog = antigravity_model_config(model_config());
    // An empty choice takes the default model, solo, and so its alias A; m without an effort takes
    // High and so H. That A is not "repeated" shows that the first of two entries with the same id
    // wins.
    const std::pair<agents::Choice, std::string> cases[] = {
        {{}, "A"},
        {{"m"}, "H"},
        {{"m", Effort::Low, "inherit"}, "L"},
        {{"m", Effort::Max}, "Antigravity does not offer that effort for this model."},
        {{"solo", Effort::Low}, "Antigravity does not offer an effort setting for this model."},
        {{"other"}, "Antigravity does not offer that model."},
        {{.permission = "plan"}, "Antigravity does not offer that permission mode."},
    };
    for (const auto& [choice, expected] : cases) {
        const auto model = check_antigravity_options(catalog, choice, std::nullopt);
        EXPECT_EQ(model ? *model : model.error().message, expected);
    }
    // With no model chosen, the third argument is used as it stands, and even an effort that is
    // not offered raises no error. A model chosen by name, as in the next check, outranks it.
    EXPECT_EQ(check_antigravity_options(catalog, {.effort = Effort::Max}, "OWN"), "OWN");
    EXPECT_EQ(check_antigravity_options(std::nullopt, {"default"}, "OWN"),
              "MODEL_PLACEHOLDER_M530");
}

/// "label minutes:percent ..." for each record.
std::vector<std::string> shown(const std::vector<AgentUsage>& records) {
    std::vector<std::string> lines;
    for (const auto& record : records) {
        auto& line = lines.emplace_back(record.label);
        for (const auto& window : record.windows) {
            // A window of unknown length prints as 0, so "0:50" reads as half used over an
            // unstated period.
            line += fmt::format(" {}:{}", window.minutes.value_or(0), window.used_percent);
        }
    }
    return lines;
}

TEST(EditorQuota, ReadsTheSummaryBucketByBucket) {
    const auto records = read_quota_summary(parsed(R"({'response': {'groups': [
        {'buckets': [{'remainingFraction': 0.5}]},
        {'displayName': ' Gemini ', 'buckets': [
            {'bucketId': 'gemini-pro-7d', 'remainingFraction': 0.9},
            {'window': '5H', 'remainingFraction': 0.25, 'resetTime': '2025-03-04T13:00:00.9Z'},
            {'window': 'weekly', 'remainingFraction': 0.9},
            {'window': '5h', 'displayName': 'Fast', 'remainingFraction': 0.005},
            {'remainingFraction': 1},
            {'remainingFraction': 0.5, 'disabled': true},
            {'remainingFraction': '0.5'}, {'remainingFraction': 1.2},
            {'remainingFraction': 0.5, 'resetTime': '2025-03-04T12:00:00Z'},
            {'remainingFraction': 0.5, 'resetTime': '2027-01-01T00:00:00Z'},
            {'remainingFraction': 0.5, 'resetTime': 7}]}]}})"),
                                            now);
    // Used is what remains taken from one: 0.25 gives 75, and 0.005 gives 99.5, rounded to 100.
    // The five-hour window comes first although the weekly one was read first, a bucket with its
    // own name gets its own record, and the group without a name gives none.
    EXPECT_THAT(shown(records), ElementsAre("Gemini 300:75 10080:10", "Gemini · Fast 300:100",
                                            "Gemini · Quota 0:0"));
    // The reset time's fraction of a second is dropped: 13:00:00.9 counts as exactly one hour
    // after now.
    EXPECT_EQ(records[0].windows[0].resets_at, unix_seconds(now + 1h));
}

TEST(EditorQuota, ModelsThatShareAQuotaAreOneRecord) {
    const auto records = read_model_quotas(parsed(R"j({'clientModelConfigs': [
        {'label': 'Claude Sonnet', 'quotaInfo': {'remainingFraction': 0.5}},
        {'modelId': 'gpt-5', 'quotaInfo': {'remainingFraction': 0.5}},
        {'label': 'GPT off', 'disabled': true, 'quotaInfo': {'remainingFraction': 0}},
        {'label': 'Gemini Pro (High)', 'quotaInfo': {'remainingFraction': 0.8}},
        {'label': 'Gemini Pro (Low)', 'quotaInfo': {'remainingFraction': 0.8}},
        {'label': 'Gemini Flash', 'quotaInfo': {'remainingFraction': 1}},
        {'label': 'No quota'}]})j"),
                                           now);
    // Claude Sonnet and gpt-5 merge under a family name, while the two Gemini Pro entries merge
    // under their label without its bracketed level. The disabled entry would have shown 100
    // percent used, and must not appear.
    EXPECT_THAT(shown(records),
                ElementsAre("Claude and GPT models 0:50", "Gemini Pro 0:20", "Gemini Flash 0:0"));
}

TEST(StepCards, APermissionSaysWhatIsAsked) {
    const auto card_for = [](PendingPermission permission, std::string tool = "") {
        return antigravity_step_card(
            "a", {.tool_name = tool, .args = parsed("{'x':1}"), .kind = permission}, 0, now);
    };
    const auto command = card_for({"command", "cd x\nsudo make", "first", "second"});
    EXPECT_EQ(command.detail->text, "cd x\nsudo make");
    EXPECT_EQ(command.body, "second");
    EXPECT_EQ(command.primary.risky, true);
    EXPECT_EQ(card_for({"write_file", "file:///a/b.txt"}).title, "Change /a/b.txt?");
    // A permission of an unknown kind falls back on the tool's name, with its underscores turned
    // into spaces.
    EXPECT_EQ(card_for({"new"}, "take_a_photo").title, "Use take a photo?");
    EXPECT_EQ(card_for({"new"}).detail->text, R"({"x":1})");
    EXPECT_EQ(antigravity_step_card("a", {.kind = PendingQuestions{}}, 0, now).title,
              "Antigravity is waiting for you.");
}

TEST(StepCards, OnlyKnownActionsAllow) {
    // An action outside the known ones, such as "done", denies with a stock instruction, so an
    // unexpected value can't grant anything.
    const std::pair<Answer, const char*> cases[] = {
        {{.action = "primary"}, "{'allow':true,'scope':'PERMISSION_SCOPE_ONCE'}"},
        {{.action = "session"}, "{'allow':true,'scope':'PERMISSION_SCOPE_CONVERSATION'}"},
        {{.action = "always"}, "{'allow':true,'scope':'PERMISSION_SCOPE_CONVERSATION'}"},
        {{.action = "stop", .note = " no "}, "{'allow':false,'userDenyInstruction':'no'}"},
        {{.action = "done"},
         "{'allow':false,'userDenyInstruction':'The user denied this from Pelko.'}"},
    };
    for (const auto& [answer, verdict] : cases) {
        json::Array responses;
        const auto interaction =
            antigravity_interaction({.kind = PendingPermission{}}, {}, answer, responses);
        EXPECT_EQ(interaction.value()["permission"], parsed(verdict)) << answer.action;
    }
}

TEST(StepCards, DecliningSkipsEveryQuestion) {
    const PendingStep step{.kind = PendingQuestions{{"One", {{"a", "A"}}}, {"Two"}}};
    const Card card = antigravity_step_card("a", step, 0, now);
    json::Array responses;
    // Option ids go by position: question One has a single option, o1, so o2 matches nothing and
    // must leave the responses empty.
    EXPECT_FALSE(antigravity_interaction(step, card, {"", "primary", {{"o2"}}}, responses));
    EXPECT_THAT(responses, IsEmpty());
    // A valid answer still yields no interaction, since question Two is open.
    EXPECT_FALSE(antigravity_interaction(step, card, {"", "primary", {{"o1"}}}, responses));
    // Declining now marks One as skipped too, although o1 was just picked for it.
    EXPECT_EQ(
        antigravity_interaction(step, card, {.action = "deny"}, responses).value()["askQuestion"],
        parsed("{'responses':[{'question':'One','skipped':true},{'question':'Two','skipped':true}],"
               "'cancelled':true}"));
}

}  // namespace
}  // namespace pelko::antigravity
