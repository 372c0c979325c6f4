/*
 * Describes the JSON for how much of its limits an agent has used: a status for the agent, and a
 * list of windows with one reading each.
 */
#include "core/records/usage.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<UsageStatus>) {
    return json::enumeration<UsageStatus>({
        {UsageStatus::Reported, "reported"},
        {UsageStatus::Unavailable, "unavailable"},
        {UsageStatus::SignedOut, "signedOut"},
        {UsageStatus::Exhausted, "exhausted"},
    });
}

json::Form json_form(json::Tag<UsageWindow>) {
    // Length and reset time are optional in the struct, so an unknown one stays distinct from 0,
    // which as a reset time would mean the start of 1970.
    return json::record("UsageWindow",
                        json::defaulted("minutes", &UsageWindow::minutes).positional(),
                        json::required("usedPercent", &UsageWindow::used_percent),
                        json::defaulted("resetsAt", &UsageWindow::resets_at).positional(),
                        json::required("observedAt", &UsageWindow::observed_at));
}

json::Form json_form(json::Tag<AgentUsage>) {
    // The label is required even where no usage could be read; an empty string then says so, not a
    // missing key.
    return json::record("AgentUsage",
                        json::required("agent", &AgentUsage::agent),
                        json::required("label", &AgentUsage::label),
                        json::required("status", &AgentUsage::status),
                        json::required("windows", &AgentUsage::windows));
}

}  // namespace pelko::inline records
