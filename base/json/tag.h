#pragma once

namespace pelko::json {

class Form;

/// All that a header needs to say that its type has a JSON form (see "base/json/codec.h"):
///
///     json::Form json_form(json::Tag<Card>);
template <class T>
struct Tag {};

}  // namespace pelko::json
