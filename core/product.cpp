#include "core/product.h"

// The hosts are settings of the build (core/CMakeLists.txt).
#ifndef BRISKLET_WEBSITE_HOST
#error "BRISKLET_WEBSITE_HOST is set by the build"
#endif

namespace brisklet::product {

std::string_view website_prefix() { return "https://" BRISKLET_WEBSITE_HOST "/"; }

std::string_view update_base_url() { return "https://" BRISKLET_UPDATE_HOST "/v1"; }

std::string_view ping_url() { return "https://" BRISKLET_PING_HOST "/v2/ping"; }

}  // namespace brisklet::product
