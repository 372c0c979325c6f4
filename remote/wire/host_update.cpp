/*
 * Gives the JSON forms of a computer's update state and of a finished update's outcome. HostUpdate
 * builds on the form of UpdatePhase, whose "state" text selects the alternative.
 */
#include "remote/wire/host_update.h"

#include "base/json/form.h"

namespace pelko::wire {

// NoUpdate has no members, so "state" stands alone there; the other alternatives each add a
// version, and Failed a reason too.
json::Form json_form(json::Tag<UpdatePhase>) {
    using namespace phase;
    return json::tagged<UpdatePhase>(
        "UpdatePhase",
        "state",
        json::alternative<NoUpdate>("none", "None"),
        json::alternative<Ready>("ready", "Ready", json::required("version", &Ready::version)),
        json::alternative<Waiting>("waiting",
                                   "Waiting",
                                   json::required("version", &Waiting::version)),
        json::alternative<Installing>("installing",
                                      "Installing",
                                      json::required("version", &Installing::version)),
        json::alternative<Failed>("failed",
                                  "Failed",
                                  json::required("version", &Failed::version),
                                  json::required("reason", &Failed::reason)),
        json::alternative<Updated>("updated",
                                   "Updated",
                                   json::required("version", &Updated::version)));
}

// The phase is flattened, so its members lie beside the others:
// {"current":"1","working":2,"state":"ready","version":"2"}. No alternative of the phase may
// therefore have a member called current or working.
json::Form json_form(json::Tag<HostUpdate>) {
    return json::record("HostUpdate",
                        json::required("current", &HostUpdate::current),
                        json::required("working", &HostUpdate::working),
                        json::flattened(&HostUpdate::phase));
}

// The reason is required whatever ok says, so a successful outcome has to carry one as well, if
// only an empty text.
json::Form json_form(json::Tag<UpdateOutcome>) {
    return json::record("Outcome",
                        json::required("from", &UpdateOutcome::from),
                        json::required("to", &UpdateOutcome::to),
                        json::required("ok", &UpdateOutcome::ok),
                        json::required("reason", &UpdateOutcome::reason));
}

}  // namespace pelko::wire
