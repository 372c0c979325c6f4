#include "platform/listeners.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/descriptor.h"

namespace pelko::platform {
namespace {

/// A socket of this process that listens on a free port of the address.
struct Listening {
    Descriptor socket;
    uint16_t port = 0;
};

Listening listen_on(int family, const sockaddr* address, socklen_t size) {
    Listening listening{Descriptor(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    EXPECT_EQ(::bind(listening.socket.get(), address, size), 0);
    EXPECT_EQ(::listen(listening.socket.get(), 1), 0);
    sockaddr_in6 bound{};
    socklen_t bound_size = sizeof bound;
    ::getsockname(listening.socket.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size);
    listening.port = ntohs(bound.sin6_port);  // where sockaddr_in keeps it too
    return listening;
}

Listening listen_v4(uint32_t address) {
    const sockaddr_in where{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(address)}};
    return listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&where), sizeof where);
}

Listening listen_v6(const in6_addr& address) {
    sockaddr_in6 where{.sin6_family = AF_INET6};
    where.sin6_addr = address;
    return listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&where), sizeof where);
}

TEST(Listeners, FindsThisProcessOnEitherLoopbackAndEveryAddress) {
    const pid_t self = ::getpid();
    for (const uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        const Listening v4 = listen_v4(address);
        const auto found = loopback_listeners(v4.port);
        ASSERT_EQ(found.size(), 1u) << address;
        EXPECT_EQ(found[0].family, IpFamily::V4);
        EXPECT_TRUE(found[0].takes_ipv4);
        EXPECT_EQ(found[0].user, ::getuid());
        EXPECT_THAT(found[0].processes, testing::ElementsAre(self));
        EXPECT_TRUE(connect_loopback(v4.port, IpFamily::V4));
    }

    const Listening v6 = listen_v6(in6addr_loopback);
    const auto found = loopback_listeners(v6.port);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].family, IpFamily::V6);
    EXPECT_FALSE(found[0].takes_ipv4);
    EXPECT_THAT(found[0].processes, testing::ElementsAre(self));
    EXPECT_TRUE(connect_loopback(v6.port, IpFamily::V6));
}

TEST(Listeners, AnAddressThatLoopbackDoesNotReachIsLeftOut) {
    // 127.0.0.2 is a loopback address, but a connection to 127.0.0.1 does not reach it.
    const Listening other = listen_v4(INADDR_LOOPBACK + 1);
    EXPECT_THAT(loopback_listeners(other.port), testing::IsEmpty());
    const auto refused = connect_loopback(other.port, IpFamily::V4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ECONNREFUSED);
}

TEST(Listeners, GivesTheFolderThatAProcessWorksIn) {
    EXPECT_EQ(working_folder(::getpid()), std::filesystem::current_path());
    EXPECT_EQ(working_folder(-1), std::nullopt);
}

}  // namespace
}  // namespace pelko::platform
