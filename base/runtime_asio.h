#pragma once

#include <boost/asio/io_context.hpp>

namespace pelko {

/// The loop that tasks run on, for the few files that speak Asio themselves. Its handlers run on
/// the tasks' thread but are no tasks: they must not wait, and hand results over through a channel.
boost::asio::io_context& runtime_loop();

}  // namespace pelko
