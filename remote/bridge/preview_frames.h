#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/crypto/primitives.h"

/// The sealed frames of a page preview: connections to a development server, carried between a
/// phone and this computer through the relay. docs/preview-frames.md describes them.
namespace pelko::bridge::preview {

/// Which way a frame travels. Each way numbers its frames from 1, and no number is used twice.
enum class Direction : uint8_t { FromPhone = 1, ToPhone = 2 };

enum class FrameKind : uint8_t {
    /// The phone opens a connection to the server; this computer answers that it is open.
    Open = 1,
    /// Bytes of a connection, in order.
    Data = 2,
    /// The sender will write nothing more on the connection.
    Finish = 3,
    /// The connection is gone. From this computer it says why, with a status code and a text.
    Reset = 4,
    /// The phone is done with the session.
    End = 5,
};

/// What one frame may carry, so that its box fits in a relay frame.
inline constexpr size_t largest_data_bytes = 32 * 1024;

struct Frame {
    FrameKind kind = FrameKind::Data;
    uint32_t connection = 0;
    std::string data;
    bool operator==(const Frame&) const = default;
};

/// Why this computer ended a connection.
struct Reset {
    uint16_t status = 0;
    std::string text;
    bool operator==(const Reset&) const = default;
};

Frame reset_frame(uint32_t connection, const Reset& reason);

/// The frame's "box" in a relay frame: base64url without padding.
std::string seal_frame(const crypto::SecretKey& key, std::string_view session, Direction direction,
                       uint32_t seq, const Frame& frame);
/// Nothing unless the box was sealed with this key for this session, way and number, and holds a
/// frame of a known kind with at most `largest_data_bytes`.
std::optional<Frame> open_frame(const crypto::SecretKey& key, std::string_view session,
                                Direction direction, uint32_t seq, std::string_view box);

}  // namespace pelko::bridge::preview
