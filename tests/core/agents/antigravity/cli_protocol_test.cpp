/*
 * Checks how model listings and ACP JSON become choices and cards, and how a user's answers become
 * JSON-RPC responses. The model tests share two constants built before the tests run: a catalog
 * parsed from a text listing and a session with config options. They resolve catalog ids against
 * the session and merge both into one offer. The request tests wrap JSON fragments into permission
 * questions or forms, then feed answers to the parsed request. A form keeps its progress in that
 * request, so its answers have to go to the same object, in field order.
 */
#include "core/agents/antigravity/cli/acp_cards.h"
#include "core/agents/antigravity/cli/acp_transport.h"
#include "core/agents/antigravity/cli/models.h"
#include "tests/core/agents/antigravity/fixture.h"

namespace pelko::antigravity {
namespace {

using namespace ::testing;

std::vector<std::string> ids_of(const auto& choices) {
    std::vector<std::string> ids;
    for (const auto& choice : choices) ids.push_back(choice.id);
    return ids;
}

// The four alpha lines differ only in effort and fold into one model. gamma-low stays whole
// because its id says low and its label High. The heading, the capitalised id and the id without a
// dash yield no model.
const auto catalog = parse_agy_cli_models(
    "Models:\nalpha-high  Alpha (High)\r\n alpha-medium\tAlpha (Medium)\nalpha-xhigh Alpha (Extra "
    "High)\n"
    "alpha-low Alpha (Low)\nbeta-lite Beta Lite\ngamma-low Gamma (High)\nBad-id Bad\nnodash No\n");

// Holds the awkward shapes on purpose: a padded value, a blank one, a model nested in a group, and
// a level whose effort shows only in its name.
const auto session = parsed(R"({'configOptions': [
    {'id': 'model', 'currentValue': 'b1', 'options': [
        {'value': ' alpha ', 'name': 'First'}, {'value': ' '},
        {'options': [{'value': 'b1', 'name': 'BETA LITE'}]}]},
    {'id': 'thought_level', 'currentValue': 't2', 'options': [
        {'value': 'low'}, {'value': 't2', 'name': 'Extra'}, {'value': 'odd'}]},
    {'id': 'mode', 'options': [{'value': 'default'}, {'value': 'plan'}, {'value': 'reckless'}]}]})");

TEST(CliModels, VariantsFoldIntoEfforts) {
    ASSERT_THAT(
        ids_of(catalog.value()),
        ElementsAre("agy-cli:model:alpha", "agy-cli:model:beta-lite", "agy-cli:model:gamma-low"));
    const auto& alpha = catalog->front();
    EXPECT_EQ(alpha.label, "Alpha");
    EXPECT_EQ(alpha.default_effort, Effort::Medium);
    EXPECT_EQ(alpha.efforts.size(), 4);
    // The listing has high, medium, xhigh, low, so this order comes from the parser.
    EXPECT_TRUE(std::ranges::is_sorted(alpha.efforts, {}, &EffortChoice::effort));
    // Text without a model is a failure, while blank output is a valid, empty catalog.
    EXPECT_EQ(parse_agy_cli_models("banner"), std::nullopt);
    EXPECT_THAT(parse_agy_cli_models(" \n"), Optional(IsEmpty()));
}

TEST(CliModels, ACatalogIdResolvesOnlyWithoutDoubt) {
    EXPECT_EQ(resolve_agy_cli_model(session, "agy-cli:model:alpha", {}), "alpha");
    // The session has no value beta-lite, so the match goes through the label, ignoring case: Beta
    // Lite finds BETA LITE, whose value is b1.
    EXPECT_EQ(resolve_agy_cli_model(session, "agy-cli:model:beta-lite", *catalog), "b1");
    EXPECT_EQ(resolve_agy_cli_model(session, "own", *catalog), "own");
    auto with_namesake = *catalog;
    // Two catalog entries now share a label, so b1 could be either and neither may be chosen.
    with_namesake.push_back({"agy-cli:model:beta-2", "beta lite"});
    EXPECT_FALSE(resolve_agy_cli_model(session, "agy-cli:model:beta-lite", with_namesake));
    EXPECT_FALSE(resolve_agy_cli_model(session, "agy-cli:model:gamma-low", *catalog));
}

TEST(CliModels, SessionCatalogAndEditorMergeIntoOneOffer) {
    const auto options = parse_acp_config_options(session);
    EXPECT_THAT(ids_of(options.permissions), ElementsAre("default", "plan"));

    const auto merged = merge_cli_options(options, *catalog, std::nullopt);
    // gamma-low is missing because the session offers nothing that matches it.
    ASSERT_THAT(ids_of(merged.models),
                ElementsAre("agy-cli:model:alpha", "agy-cli:model:beta-lite", "agy-cli:default"));
    EXPECT_EQ(merged.default_model, "agy-cli:model:beta-lite");
    EXPECT_EQ(merged.models[0].efforts.size(), 4);
    EXPECT_EQ(merged.models[1].default_effort, Effort::XHigh);

    // The editor's e1 has the same label as beta-lite and takes its place, at the front.
    const auto both =
        merge_cli_options(options, *catalog, AgentOptions{{{"e1", "Beta Lite"}}, "e1"});
    EXPECT_THAT(ids_of(both.models), ElementsAre("e1", "agy-cli:model:alpha", "agy-cli:default"));
    EXPECT_EQ(both.models[1].permissions, options.permissions);
    EXPECT_EQ(
        merge_cli_options(parse_acp_config_options(nullptr), *catalog, std::nullopt).models[0].id,
        "agy-cli:default");
}

std::optional<AcpRequest> permission(
    std::string_view call, std::string_view options = "{'kind':'allow_once','optionId':'y'}") {
    return acp_permission_question(
        7, permission_method,
        parsed(
            fmt::format("{{'toolCall':{{'toolCallId':'t',{}}},'options':[{}]}}", call, options)));
}

std::optional<AcpRequest> form(std::string_view properties, std::string_view required = "") {
    return acp_permission_question(
        "f", form_method,
        parsed(fmt::format("{{'mode':'form','message':'Tell me','requestedSchema':"
                           "{{'type':'object','properties':{{{}}},'required':[{}]}}}}",
                           properties, required)));
}

TEST(AcpPermissions, ShowTheCallAndRefuseUnlessPlainlyAllowed) {
    auto request =
        permission("'title':'Run','rawInput':{'cmd':'sudo x'},'locations':[{'path':'/p'}]").value();
    const Card card = agy_form_card("chat", request, {});
    EXPECT_EQ(card.detail->text, "{\n  \"cmd\": \"sudo x\"\n}\n/p");
    EXPECT_EQ(card.primary.risky, true);
    EXPECT_EQ(
        answer_acp_request(request, {.action = "primary"}),
        R"({"jsonrpc":"2.0","id":7,"result":{"outcome":{"outcome":"selected","optionId":"y"}}})");
    // A permission response has no room for a note, so an approval that carries one does not count
    // as a plain yes.
    EXPECT_EQ(answer_acp_request(request, {.action = "primary", .note = "but"}),
              acp_form_response(request));

    const Card edit = agy_form_card(
        "chat",
        permission(
            "'title':'Edit','rawInput':1,'content':[{'type':'diff','path':'a','newText':'b'}]")
            .value(),
        {});
    EXPECT_EQ(edit.edits.value().at(0).added, 1);
    EXPECT_EQ(edit.detail, std::nullopt);
}

TEST(AcpRequests, AreRefusedWhenNoCardShouldShowThem) {
    EXPECT_FALSE(permission("'title':' '"));
    EXPECT_FALSE(permission(fmt::format("'title':'{}'", std::string(4097, 'x'))));
    EXPECT_FALSE(permission("'title':'T','content':[{'type':'diff','path':'a'}]"));
    // Both options share the id y, so answering y could grant more than this one call.
    EXPECT_FALSE(
        permission("'title':'T'",
                   "{'kind':'allow_always','optionId':'y'},{'kind':'allow_once','optionId':'y'}"));
    // One unfit field refuses the whole form, as the second field with writeOnly shows.
    for (const char* properties : {
             "",
             "'api_key':{'type':'string','title':'Key'}",
             "'a':{'type':'string'},'b':{'type':'string','writeOnly':true}",
             "'a':{'type':'array','items':{'enum':['x'],'format':'password'}}",
             "'a':{'type':'array','items':{'type':'string'}}",
             "'a':{'type':'number'}",
             "'a':{'oneOf':[{'const':1}]}",
         }) {
        EXPECT_FALSE(form(properties)) << properties;
    }
    // The required field b is not among the properties, so no answer could satisfy the form.
    EXPECT_FALSE(form("'a':{'type':'string'}", "'b'"));
}

TEST(AcpForms, AreAskedFieldByField) {
    auto request =
        form(
            "'color':{'enum':['r','other'],'enumNames':['Red']},'color_other':{'type':'string'},"
            "'tags':{'type':'array','title':'Tags','items':{'anyOf':[{'const':'a'},{'const':'b','"
            "title':'skip this question'}]}},"
            "'sure':{'type':'boolean'},'name':{'type':'string'}",
            "'color','name'")
            .value();
    // Built anew on each call, because every accepted answer moves the request on to its next
    // field.
    const auto card = [&] { return agy_form_card("chat", request, {}); };
    const auto send = [&](std::vector<std::string> ids, std::optional<std::string> note = {}) {
        return answer_acp_request(request, {"", "primary", ids, note});
    };

    EXPECT_THAT(ids_of(*card().options), ElementsAre("o1", "o2"));
    EXPECT_TRUE(card().allow_note);
    // None of these moves the form on: o0 and o3 are out of range, two ids are too many for a
    // single choice, and a required field cannot be omitted.
    for (const auto& unfit :
         {std::vector<std::string>{"o0"}, {"o3"}, {"o1", "o2"}, {"agy-omit-field"}})
        send(unfit);
    EXPECT_EQ(card().title, "Tell me");
    // The trimmed note fills color_other and sets color to other, so color_other gets no card of
    // its own.
    send({}, " teal ");

    // The suffix keeps an agent's option from passing for the card's own way to skip.
    EXPECT_EQ(card().options->at(1).label, "skip this question (agent option)");
    // Picks keep the order they are sent in: option 2, then option 1, gives b, a in the response.
    send({"o+2", "o1"});
    send({"agy-omit-field"});
    EXPECT_EQ(card().primary.needs_note, true);
    // The last field completes the form, and sure is absent because it was omitted.
    EXPECT_EQ(send({}, "Ada"),
              R"({"jsonrpc":"2.0","id":"f","result":{"action":"accept","content":)"
              R"({"color_other":"teal","color":"other","tags":["b","a"],"name":"Ada"}}})");
}

}  // namespace
}  // namespace pelko::antigravity
