#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelko::antigravity_files {

/// A message in protobuf's wire format, read without a schema. It points into the bytes that it was
/// read from. A field that does not read as what is asked for gives way to the next of its number.
class ProtoMessage {
public:
    /// Nothing for bytes that are no message.
    static std::optional<ProtoMessage> read(std::string_view bytes);

    std::optional<uint64_t> varint(uint64_t number) const;
    /// Empty when there is none.
    std::string text(uint64_t number) const;
    std::optional<ProtoMessage> message(uint64_t number) const;
    ProtoMessage message_or_empty(uint64_t number) const;
    std::vector<ProtoMessage> messages(uint64_t number) const;
    /// Zero for an empty message.
    uint64_t first_number() const { return fields_.empty() ? 0 : fields_.front().number; }

private:
    struct Field {
        uint64_t number;
        std::variant<uint64_t, std::string_view> value;
    };

    template <class T>
    std::vector<T> values(uint64_t number) const;

    std::vector<Field> fields_;
};

}  // namespace pelko::antigravity_files
