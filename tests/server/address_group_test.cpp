// What the per-address limits count by.
#include "server/address_group.h"

#include <gtest/gtest.h>

namespace driftace::server {
namespace {

TEST(AddressGroupTest, IPv6CountsByItsPrefixAndIPv4AsItIs) {
    struct Case {
        const char* address;
        int prefix;
        const char* group;
    };
    const Case cases[] = {
        {"203.0.113.7", 64, "203.0.113.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", 64, "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", 64, "2001:db8:1:3::/64"},
        {"2001:db8:1:2:aaaa::1", 56, "2001:db8:1::/56"},
        {"2001:db8:1:2:aaaa::1", 60, "2001:db8:1::/60"},
        {"2001:db8::1", 128, "2001:db8::1"},
        {"::1", 64, "::/64"},
        {"::ffff:198.51.100.9", 64, "198.51.100.9"},  // a dual-stack listener's IPv4 client
        {"", 64, ""},
        {"not:an:address", 64, "not:an:address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressGroup(c.address, c.prefix), c.group);
    }
}

}  // namespace
}  // namespace driftace::server
