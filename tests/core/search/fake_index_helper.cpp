// A test build of the index helper over a fake index: the file named by FAKE_INDEX lists one
// file:// URL per line; a name term matches a URL whose last component holds it (ASCII case
// ignored). FAKE_INDEX_DIE_AFTER_ROWS=n makes it exit after writing n rows of a reply, without
// the end byte, when the file FAKE_INDEX_DIE_ONCE still exists (it is removed first) or that
// variable is unset. FAKE_INDEX_EXIT_AT_ONCE makes it end before reading anything. While the file
// named by FAKE_INDEX_SILENT_WHILE exists, a request is read and never answered, as by a helper
// waiting on an index that stopped. FAKE_INDEX_READ names a file read before each request is
// answered: on a drive that stopped, the helper waits in the kernel.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/linux/index_helper/index_query.h"

namespace {

std::string decode_base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0, value = 0;
    for (char c : text) {
        const auto at = kAlphabet.find(c);
        if (at == std::string::npos) continue;
        value = value * 64 + static_cast<int>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

int main() {
    if (std::getenv("FAKE_INDEX_EXIT_AT_ONCE")) return 0;
    std::vector<std::string> urls;
    if (const char* file = std::getenv("FAKE_INDEX")) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) urls.push_back(line);
    }
    const char* die_after = std::getenv("FAKE_INDEX_DIE_AFTER_ROWS");
    const char* die_once = std::getenv("FAKE_INDEX_DIE_ONCE");
    std::string line;
    const char* silent_while = std::getenv("FAKE_INDEX_SILENT_WHILE");
    while (std::getline(std::cin, line)) {
        if (silent_while && ::access(silent_while, F_OK) == 0)
            for (;;) ::pause();
        if (const char* read = std::getenv("FAKE_INDEX_READ")) std::ifstream(read).get();
        const auto query = brisklet::platform::index_helper::parse_index_statement(decode_base64(line));
        const bool die = die_after && (!die_once || ::unlink(die_once) == 0);
        std::size_t written = 0;
        if (query) {
            for (const std::string& url : urls) {
                if (written >= query->limit) break;
                const std::string name = lower(url.substr(url.rfind('/') + 1));
                const bool match = std::all_of(query->names.begin(), query->names.end(),
                                               [&](const std::string& n) { return name.find(lower(n)) != std::string::npos; });
                if (!match) continue;
                if (die && written == static_cast<std::size_t>(std::atoi(die_after))) {
                    std::fflush(stdout);
                    return 3;
                }
                std::fwrite(url.data(), 1, url.size(), stdout);
                std::fputc('\0', stdout);
                ++written;
            }
        }
        if (die && written <= static_cast<std::size_t>(std::atoi(die_after))) {
            std::fflush(stdout);
            return 3;
        }
        std::fputc('\x01', stdout);
        std::fflush(stdout);
    }
    return 0;
}
