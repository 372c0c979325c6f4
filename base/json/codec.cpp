#include "base/json/codec.h"

#include <stdexcept>

namespace pelko::json {

void Codec::write_members(Writer&, const void*) const {
    throw std::logic_error("only a record or a tagged variant can be flattened");
}

std::string_view Codec::name_of(const void*) const {
    throw std::logic_error("only an enumeration or a tagged variant has names");
}

bool Codec::set_by_name(void*, std::string_view) const {
    throw std::logic_error("only an enumeration or a tagged variant has names");
}

std::string detail::source_text(const Value& value, Source source) {
    if (source != Source::Parsed) return to_text(value);
    Value unique = value;
    unique.drop_repeated_members();
    return to_text(unique);
}

}  // namespace pelko::json
