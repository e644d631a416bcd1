// Any form.json text: the reader and the checks answer a form or a Message, and a form that
// passes never names more frames or advance entries than the bounds allow.
#include <cstdlib>
#include <string_view>

#include "modules/pet/form.h"

using namespace brisklet::modules::pet;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto checked = imported::check_form(text);
    if (!checked) {
        if (checked.error().key() != "error.ling.bad_package") std::abort();
        return 0;
    }
    const ClipTable& clips = checked->clips;
    for (std::size_t count : clips.counts())
        if (count > kMaxClipEntries) std::abort();
    if (clips.walk_frames < 2 || clips.start_from_stand >= clips.walk_frames) std::abort();
    if (clips.total_frames() > 11 * kMaxClipEntries) std::abort();
    return 0;
}
