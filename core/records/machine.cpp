/*
 * Gives a Machine its JSON form, an object with a required id and name.
 */
#include "core/records/machine.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<Machine>) {
    return json::record("Machine",
                        json::required("id", &Machine::id),
                        json::required("name", &Machine::name));
}

}  // namespace pelko::inline records
