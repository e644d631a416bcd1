#pragma once

#include <cstddef>
#include <string_view>

namespace brisklet::modules {

// One row of a method table: the method name and what answers it.
template <class Handler>
struct Method {
    std::string_view name;
    Handler run;
};

// The row named `name` (matched exactly), or null.
template <class Handler, std::size_t N>
const Method<Handler>* find_method(const Method<Handler> (&table)[N], std::string_view name) {
    for (const auto& row : table)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace brisklet::modules
