/*
 * Gives the JSON form of a command for another computer, where "op" selects which alternative of
 * the variant is read or written.
 */
#include "remote/wire/computer_command.h"

#include "base/json/form.h"

namespace pelko::wire {

json::Form json_form(json::Tag<ComputerCommand>) {
    // An undo reads {"op": "undo", "cardId": "..."}. Both computers must agree on these strings,
    // while the C++ field names can change freely.
    return json::tagged<ComputerCommand>(
        "ComputerCommand",
        "op",
        json::alternative<command::Rpc>("rpc",
                                        "Rpc",
                                        json::required("request", &command::Rpc::request)),
        json::alternative<command::Answer>("answer",
                                           "Answer",
                                           json::required("revision", &command::Answer::revision),
                                           json::required("answer", &command::Answer::answer)),
        json::alternative<command::Undo>("undo",
                                         "Undo",
                                         json::required("cardId", &command::Undo::card_id)));
}

}  // namespace pelko::wire
