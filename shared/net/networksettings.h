#pragma once

#include "shared/core/setting.h"

/// Section `network`. Changes apply from the next request on.
namespace settings::network {

inline constexpr Setting<QString> proxy{
    .key = u"network:proxy",
    .about = u"Proxy for all requests, `http://user:password@host:port` or `socks5://...`; an @ in "
             u"the user or the password is written %40. Variables of the environment are not read.",
};
inline constexpr Setting<QString> noProxy{
    .key = u"network:noProxy",
    .about = u"Hosts that are reached without the proxy, separated by commas: names "
             u"(`shop.example`, its subdomains too), addresses, networks (`10.0.0.0/8`), or a "
             u"single `*` for all. An entry has no scheme, port or path, and no other star.",
};
inline constexpr Setting<QString> caFile{
    .key = u"network:caFile",
    .about = u"PEM file of certificate authorities in addition to the system's.",
};

} // namespace settings::network
