// The record codec, through the records that hold most of the others.

#include "base/json/codec.h"
#include "core/records/persisted.h"
#include "core/records/routine.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

template <class Record>
void try_record(std::string_view input) {
    const auto record = json::from_text<Record>(input);
    if (!record) return require(!record.error().message.empty(), "a failure has its reason");
    require(json::from_text<Record>(json::to_pretty_text(*record)) == *record,
            "what was read can be saved and read again");
}

}  // namespace

void try_input(std::string_view input) {
    try_record<Persisted>(input);
    try_record<Routine>(input);
}

}  // namespace pelko::fuzz
