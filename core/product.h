#pragma once

#include <string>
#include <string_view>

// What identifies this build to the outside: its version and channel, and the hosts it talks to.
namespace brisklet::product {

inline constexpr std::string_view kVersion = "0.3.0";
inline constexpr std::string_view kChannel = "official";

// "https://" + the maker's web-site host + "/": the only pages the program opens, and the only
// download pages an update may name.
std::string_view website_prefix();

// "https://" + the update host + "/v1".
std::string_view update_base_url();

// "https://" + the usage service's host + "/v2/ping".
std::string_view ping_url();

}  // namespace brisklet::product
