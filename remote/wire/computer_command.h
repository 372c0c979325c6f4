#pragma once

#include <string>
#include <variant>

#include "base/json/tag.h"
#include "core/records/card.h"
#include "remote/wire/request.h"

namespace pelko::wire {

/// The alternatives of `ComputerCommand`.
namespace command {

struct Rpc {
    RpcRequest request;
    bool operator==(const Rpc&) const = default;
};

struct Answer {
    std::string revision;  ///< The card's, as the window shows it.
    records::Answer answer;
    bool operator==(const Answer&) const = default;
};

struct Undo {
    std::string card_id;
    bool operator==(const Undo&) const = default;
};

}  // namespace command

/// What the window asks to be done on another computer of the account.
struct ComputerCommand : std::variant<command::Rpc, command::Answer, command::Undo> {
    using variant::variant;
};

json::Form json_form(json::Tag<ComputerCommand>);

}  // namespace pelko::wire
