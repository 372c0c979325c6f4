#include "base/json/view.h"

#include <simdjson.h>

#include <bit>

#include "base/json/value.h"

namespace pelko::json {

namespace dom = simdjson::dom;

struct ViewAccess {
    static View wrap(dom::element element) {
        View view;
        view.element_ = std::bit_cast<decltype(view.element_)>(element);
        view.kind_ = kind_of(element);
        return view;
    }

    /// The view as simdjson's `T`, if it is one.
    template <class T>
    static std::optional<T> get(View view) {
        T value{};
        if (!view.exists() || std::bit_cast<dom::element>(view.element_).get(value)) {
            return std::nullopt;
        }
        return value;
    }

    static Kind kind_of(dom::element element) {
        switch (element.type()) {
            case dom::element_type::NULL_VALUE:
                return Kind::Null;
            case dom::element_type::BOOL:
                return Kind::Bool;
            case dom::element_type::STRING:
                return Kind::String;
            case dom::element_type::ARRAY:
                return Kind::Array;
            case dom::element_type::OBJECT:
                return Kind::Object;
            default:
                return Kind::Number;
        }
    }
};

std::optional<bool> View::as_bool() const {
    return ViewAccess::get<bool>(*this);
}

std::optional<std::int64_t> View::as_int() const {
    return ViewAccess::get<std::int64_t>(*this);
}

std::optional<std::uint64_t> View::as_uint() const {
    return ViewAccess::get<std::uint64_t>(*this);
}

std::optional<double> View::as_double() const {
    return ViewAccess::get<double>(*this);
}

std::optional<std::string_view> View::as_string() const {
    return ViewAccess::get<std::string_view>(*this);
}

std::optional<std::string> View::copy_string() const {
    return std::optional<std::string>(as_string());
}

std::string_view View::string_or(std::string_view fallback) const {
    return as_string().value_or(fallback);
}

View View::operator[](std::string_view name) const {
    View found;
    if (const auto object = ViewAccess::get<dom::object>(*this)) {
        for (auto member = object->begin(); member != object->end(); ++member) {
            if (member.key() == name) found = ViewAccess::wrap(member.value());
        }
    }
    return found;
}

View View::operator[](std::size_t index) const {
    const auto array = ViewAccess::get<dom::array>(*this);
    dom::element element;
    return array && !array->at(index).get(element) ? ViewAccess::wrap(element) : View();
}

std::vector<View> View::elements() const {
    std::vector<View> elements;
    if (const auto array = ViewAccess::get<dom::array>(*this)) {
        elements.reserve(array->size());
        for (const auto element : *array) elements.push_back(ViewAccess::wrap(element));
    }
    return elements;
}

std::vector<ViewMember> View::members() const {
    std::vector<ViewMember> members;
    if (const auto object = ViewAccess::get<dom::object>(*this)) {
        members.reserve(object->size());
        for (const auto [name, value] : *object) members.push_back({name, ViewAccess::wrap(value)});
    }
    return members;
}

Value View::to_value() const {
    Value value;
    switch (kind_) {
        case Kind::Absent:
            return Value::absent();
        case Kind::Null:
            break;
        case Kind::Bool:
            return is_true();
        case Kind::Number:
            if (const auto number = as_int()) return *number;
            if (const auto number = as_uint()) return *number;
            return as_double();
        case Kind::String:
            return string_or();
        case Kind::Array:
            value = Array();
            for (const auto element : elements()) value.push(element.to_value());
            break;
        case Kind::Object:
            value = Object();
            for (const auto& [name, member] : members()) {
                value.as_object()->append(std::string(name), member.to_value());
            }
            break;
    }
    return value;
}

struct Parser::State {
    dom::parser parser;
};

Parser::Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

View Parser::parse(std::string_view text) & {
    if (text.empty()) return {};
    if (!state_) {
        auto state = std::make_unique<State>();
        // simdjson counts the document itself as a level.
        if (state->parser.allocate(text.size(), max_depth + 1)) return {};
        state_ = std::move(state);
    }
    dom::element root;
    if (state_->parser.parse(text.data(), text.size()).get(root)) return {};
    return ViewAccess::wrap(root);
}

std::string to_text(View view) {
    return to_text(view.to_value());
}

}  // namespace pelko::json
