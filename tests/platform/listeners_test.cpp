#include "platform/listeners.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "base/descriptor.h"

namespace pelko::platform {
namespace {

/// An IPv4 or IPv6 address with a port.
struct Address {
    sockaddr_in6 storage{};  // holds a sockaddr_in as well, its family and port where they are
    socklen_t size = 0;

    int family() const { return storage.sin6_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    Address at(uint16_t port) const {
        Address moved = *this;
        moved.storage.sin6_port = htons(port);
        return moved;
    }
};

Address v4(uint32_t host) {
    const sockaddr_in where{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(host)}};
    Address address{.size = sizeof where};
    std::memcpy(&address.storage, &where, sizeof where);
    return address;
}

Address v6(const in6_addr& host) {
    Address address{.size = sizeof(sockaddr_in6)};
    address.storage.sin6_family = AF_INET6;
    address.storage.sin6_addr = host;
    return address;
}

const Address loopback_v4 = v4(INADDR_LOOPBACK);
const Address loopback_v6 = v6(in6addr_loopback);

/// A socket bound at the address, or none when another socket has the port there.
Descriptor bind_to(const Address& address) {
    Descriptor socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::bind(socket.get(), address.get(), address.size) != 0) return {};
    return socket;
}

/// A socket of this process that listens on a free port of an address. The port is held, bound
/// but not listening, at the other loopback addresses that a connection to loopback could find
/// there, so that no other program, such as another test run beside this one, listens there
/// while the test looks: a socket bound without SO_REUSEADDR lets no other bind the same address
/// and port, nor the address for every host.
struct Listening {
    Descriptor socket;
    uint16_t port = 0;
    std::vector<Descriptor> held;
};

Listening listen_alone(const Address& listened, std::initializer_list<Address> held) {
    constexpr int tries = 100;
    for (int attempt = 0; attempt < tries; ++attempt) {
        Listening listening{bind_to(listened)};
        if (!listening.socket || ::listen(listening.socket.get(), 1) != 0) {
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
            return {};
        }
        sockaddr_in6 bound{};
        socklen_t bound_size = sizeof bound;
        ::getsockname(listening.socket.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size);
        listening.port = ntohs(bound.sin6_port);  // where sockaddr_in keeps it too
        for (const Address& address : held) {
            if (auto hold = bind_to(address.at(listening.port))) {
                listening.held.push_back(std::move(hold));
            }
        }
        if (listening.held.size() == held.size()) return listening;
    }
    ADD_FAILURE() << "no port was free at each loopback address in " << tries << " tries";
    return {};
}

TEST(Listeners, FindsThisProcessOnEitherLoopbackAndEveryAddress) {
    const pid_t self = ::getpid();
    for (const uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        const Listening listening = listen_alone(v4(address), {loopback_v6});
        const auto found = loopback_listeners(listening.port);
        ASSERT_EQ(found.size(), 1u) << address;
        EXPECT_EQ(found[0].family, IpFamily::V4);
        EXPECT_TRUE(found[0].takes_ipv4);
        EXPECT_EQ(found[0].user, ::getuid());
        EXPECT_THAT(found[0].processes, testing::ElementsAre(self));
        EXPECT_TRUE(connect_loopback(listening.port, IpFamily::V4));
    }

    const Listening v6_listening = listen_alone(loopback_v6, {loopback_v4});
    const auto found = loopback_listeners(v6_listening.port);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].family, IpFamily::V6);
    EXPECT_FALSE(found[0].takes_ipv4);
    EXPECT_THAT(found[0].processes, testing::ElementsAre(self));
    EXPECT_TRUE(connect_loopback(v6_listening.port, IpFamily::V6));
}

TEST(Listeners, AnAddressThatLoopbackDoesNotReachIsLeftOut) {
    // 127.0.0.2 is a loopback address, but a connection to 127.0.0.1 does not reach it.
    const Listening other = listen_alone(v4(INADDR_LOOPBACK + 1), {loopback_v4, loopback_v6});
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
