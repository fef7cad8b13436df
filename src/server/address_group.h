// What per-address limits count by: an IPv4 address as it is, an IPv6 address by its first
// `prefixLength` bits (a subscriber is commonly given a whole /64, so one address each would let a
// single client pass as millions), an IPv4-mapped IPv6 address as the IPv4 address it maps.
#pragma once

#include <string>

namespace driftace::server {

// "2001:db8:1:2::/64" for any address of that /64; text that is no address comes back as it is.
std::string addressGroup(const std::string& address, int prefixLength);

}  // namespace driftace::server
