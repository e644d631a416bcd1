#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace brisklet::modules::pet {

// One stored frame picture: its place in the frame bytes.
struct FrameRef {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// A form held inside the program: its form.json text and, per clip slot in slot order, its frames.
struct BuiltinFrames {
    std::string_view form_json;
    const char* bytes = nullptr;
    std::array<std::span<const FrameRef>, 11> slots{};

    std::string_view frame(std::size_t slot, std::size_t index) const {
        const FrameRef& ref = slots[slot][index];
        return std::string_view(bytes + ref.start, ref.length);
    }
};

// The built-in form `tabby` (generated at build time).
const BuiltinFrames& builtin_frames();

}  // namespace brisklet::modules::pet
