// What the store and update hosts answer, on arbitrary bytes: the first byte chooses the reader
// (the Hall's list, a release manifest, a preview picture), the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/pet/ling_package.h"
#include "modules/pet/ling_store.h"
#include "modules/update/update.h"

namespace pet = brisklet::modules::pet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        static const pet::store::StoreEndpoints endpoints{{}, {}, "https://u.test/v1/lings.json",
                                                          "https://s.test/downloads/lings/", "https://s.test/assets/lings/"};
        (void)pet::store::read_offers(answer, endpoints);
        break;
    }
    case 1: {
        auto release = brisklet::modules::update::Release::from_text(answer);
        if (release.ok() && !brisklet::modules::update::is_version_text(release->version)) __builtin_trap();
        break;
    }
    default: (void)pet::bounded_webp_data_url(answer); break;
    }
    return 0;
}
