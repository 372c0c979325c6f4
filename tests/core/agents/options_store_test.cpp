/*
 * Follows the agents' model catalogs through storing, saving and loading, and checks the choices
 * derived from them. A catalog enters the store by a call or from agent-options.json; until then
 * the choice functions answer with built-in values.
 */
#include "core/agents/options_store.h"

#include <gmock/gmock.h>

#include "core/agents/offered_choices.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::agents {
namespace {

const CodexListing listing{"/opt/codex", {{{.id = "m", .label = "M"}}, "m"}};

TEST(OptionsStore, OffersBuiltInModelsUntilACatalogIsStoredAndKeepsThatOverARestart) {
    test::Scratch scratch;
    OptionsStore store;
    store.load(scratch.path());
    EXPECT_EQ(codex_model_choices(store).default_model, "default");
    EXPECT_EQ(codex_model_choices(store).models.at(0).efforts.back().label, "Extra high");
    EXPECT_EQ(agy_model_choices(store).default_permission, "inherit");

    EXPECT_TRUE(store.store_codex_catalog(listing));
    // The result tells whether the catalog changed. A listing equal to the stored one gives false,
    // and so does nullopt, which also leaves the known program in place.
    EXPECT_FALSE(store.store_codex_catalog(listing));
    EXPECT_FALSE(store.store_codex_catalog(std::nullopt));
    EXPECT_EQ(store.codex_program(), listing.program);
    store.save();
    EXPECT_EQ(scratch.read("agent-options.json"), R"({
  "codex": {
    "models": [
      {
        "id": "m",
        "label": "M",
        "efforts": []
      }
    ],
    "defaultModel": "m"
  }
})");

    OptionsStore restarted;
    restarted.load(scratch.path());
    EXPECT_EQ(codex_model_choices(restarted).models, listing.catalog.models);
    // The program's path is not in the saved JSON, so a restart brings back the models alone.
    EXPECT_EQ(restarted.codex_program(), std::nullopt);
}

TEST(OptionsStore, OneBadCatalogCostsBoth) {
    test::Scratch scratch;
    // The codex entry lacks defaultModel, and the antigravity entry beside it is given up too.
    scratch.write("agent-options.json", R"({"codex":{"models":[]},
        "antigravity":{"models":[],"defaultModel":"a","planModels":{}}})");
    OptionsStore store;
    store.load(scratch.path());
    EXPECT_EQ(store.agy_catalog(), std::nullopt);
}

TEST(OptionsStore, RefreshesOneAtATimeAndOnlyWhenDue) {
    test::TestClock clock(test::TestClock::Pace::Frozen);
    OptionsStore store;
    const auto begins = [&](Refresh when) { return store.begin_codex_refresh(when, 5min); };

    EXPECT_TRUE(begins(Refresh::IfStale));
    EXPECT_FALSE(begins(Refresh::Now));
    // Storing ends the running refresh, also with nullopt. That result is due again after 60
    // seconds, a stored listing only after the 5 minutes passed in: at 299 seconds just
    // Refresh::Now begins.
    store.store_codex_catalog(std::nullopt);
    clock.advance(59s);
    EXPECT_FALSE(begins(Refresh::IfStale));
    clock.advance(1s);
    EXPECT_TRUE(begins(Refresh::IfStale));

    store.store_codex_catalog(listing);
    clock.advance(299s);
    EXPECT_FALSE(begins(Refresh::IfStale));
    EXPECT_TRUE(begins(Refresh::Now));
}

TEST(OfferedChoices, PicksThePlanningModelByTheDefaultModelAndItsEffort) {
    OptionsStore store;
    const auto choice_with = [&](AgyModelCatalog catalog) {
        catalog.models = {{.id = "g", .default_effort = Effort::High}};
        catalog.default_model = "g";
        store.store_agy_catalog(catalog);
        return antigravity_model_choice(store);
    };
    // The default effort makes the key "g:high", so a bare "g" finds nothing and the fallback name
    // is used. A default_plan_model wins over both.
    EXPECT_EQ(choice_with({.plan_models = {{"g", "BARE"}}}), "MODEL_PLACEHOLDER_M530");
    EXPECT_EQ(choice_with({.plan_models = {{"g:high", "HIGH"}}}), "HIGH");
    EXPECT_EQ(choice_with({.plan_models = {{"g:high", "HIGH"}}, .default_plan_model = "ALL"}),
              "ALL");
}

}  // namespace
}  // namespace pelko::agents
