/*
 * Ties the user's settings to the keys and words that stand for them in JSON. The type in the tag
 * picks the overload, and member pointers link each key to its field. A field can thus be renamed
 * freely, while a changed key no longer matches a `settings.json` already on disk.
 */
#include "core/records/settings.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<RoutineCardsMode>) {
    return json::enumeration<RoutineCardsMode>({
        {RoutineCardsMode::Auto, "auto"},
        {RoutineCardsMode::Always, "always"},
        {RoutineCardsMode::Never, "never"},
    });
}

json::Form json_form(json::Tag<Settings>) {
    // A routine without an entry is on `Auto`, so leaving out an empty `routineCards` loses
    // nothing.
    return json::record("Settings",
                        json::required("launchAtLogin", &Settings::launch_at_login),
                        json::required("edgeTab", &Settings::edge_tab),
                        json::defaulted("setupDone", &Settings::setup_done),
                        json::defaulted("shortcut", &Settings::shortcut),
                        json::defaulted("crossHelp", &Settings::cross_help),
                        json::if_set("routineCards", &Settings::routine_cards),
                        json::defaulted("remoteEnabled", &Settings::remote_enabled),
                        json::defaulted("notifications", &Settings::notifications));
}

}  // namespace pelko::inline records
