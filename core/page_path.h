#pragma once

#include <string>
#include <string_view>

namespace brisklet {

// How a path travels to a page and back, after GLib's "parse name": a path whose bytes are
// UTF-8 goes as itself; any other as a "file://" URI with every byte outside RFC 3986's
// unreserved set and "/" percent-encoded, so the text still names the item's own bytes.
std::string page_path(std::string_view path);

// The path a page sent back: a "file:///" or "file://localhost/" URI decoded to its bytes; any
// other text (a plain path) as it is. A URI that decodes to a NUL byte stays as it is too, so it
// names nothing.
std::string path_from_page(std::string_view text);

}  // namespace brisklet
