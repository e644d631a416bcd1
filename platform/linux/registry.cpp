/*
 * Keeps a registry-like tree of keys and typed values in one JSON file, registry.json, under the
 * app data directory. Each call takes one mutex, loads the whole file, and writers save it back
 * atomically, so the file is the only state shared between calls. Top-level members are keys named
 * "hklm\path" or "hkcu\path". Each key holds values as objects with a numeric "type" and
 * lower-case hex "data". Key and value names match without regard to ASCII case, and strings are
 * stored as NUL-terminated UTF-16LE.
 */
#include "platform/registry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf16.h"
#include "platform/data_dir.h"
#include "platform/file_io.h"

namespace brisklet::platform::winreg {

namespace {

using Json = nlohmann::json;
// This serialises each load, change and save among threads of this process only.
std::mutex g_store_mutex;

// A key's name in the store keeps the case it was first written with; lookups ignore ASCII case.
std::string key_name(Root root, std::string_view path) {
    // Leading and trailing backslashes are dropped, so "\Software\App\" under the current user
    // becomes "hkcu\Software\App".
    std::string p(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    while (!p.empty() && p.front() == '\\') p.erase(p.begin());
    return (root == Root::local_machine ? "hklm\\" : "hkcu\\") + p;
}

Json::iterator find_key(Json& store, const std::string& name) {
    // This is a linear scan. If the file holds two keys that differ only in case, the first one
    // met wins.
    std::string wanted = ascii_lower(name);
    for (auto it = store.begin(); it != store.end(); ++it)
        if (ascii_lower(it.key()) == wanted) return it;
    return store.end();
}

std::string join(std::string_view a, std::string_view b) {
    // When either side is empty, the other is returned with no separator added.
    if (b.empty()) return std::string(a);
    if (a.empty()) return std::string(b);
    return std::string(a) + "\\" + std::string(b);
}

Json load_store() {
    auto text = read_file(app_data_file("registry.json"));
    if (!text) return Json::object();
    // Parsing does not throw. A damaged file, or one that is not an object, is treated as an empty
    // store, and a later write then saves only the new contents.
    Json j = Json::parse(*text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

bool save_store(const Json& j) {
    auto dir = app_data_dir();
    if (dir.empty()) return false;
    return write_file_atomically(dir / "registry.json", j.dump(1)).ok();
}

// Nothing when the text is not an even number of lower-case hex digits (a damaged store).
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    // The size is already known to be even, so each step reads a full pair.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Maps a stored type number to the flag tested against accepted_types. Unknown numbers give 0, so
// they pass no filter.
std::uint32_t flag_of(std::uint32_t type) {
    switch (static_cast<ValueType>(type)) {
    case ValueType::sz: return kTypeSz;
    case ValueType::expand_sz: return kTypeExpandSz;
    case ValueType::binary: return kTypeBinary;
    case ValueType::dword: return kTypeDword;
    case ValueType::multi_sz: return kTypeMultiSz;
    case ValueType::qword: return kTypeQword;
    }
    return 0;
}

const Json* find_value(Json& store, const std::string& key, std::string_view name) {
    auto k = find_key(store, key);
    if (k == store.end() || !k->is_object()) return nullptr;
    std::string wanted = ascii_lower(name);
    for (auto it = k->begin(); it != k->end(); ++it)
        if (ascii_lower(it.key()) == wanted && it->is_object()) return &*it;
    return nullptr;
}

}  // namespace

std::optional<Key> open_key(Root root, std::string_view subkey) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    // A key exists when it holds values or when a key below it does.
    const std::string name = ascii_lower(key_name(root, subkey));
    // key_name keeps a trailing backslash only for an empty path, as in "hkcu\", so opening a root
    // matches any key stored under it.
    const std::string below = name.ends_with('\\') ? name : name + "\\";
    for (auto it = store.begin(); it != store.end(); ++it) {
        std::string stored = ascii_lower(it.key());
        // The returned Key keeps the subkey as the caller gave it, neither trimmed nor
        // lower-cased.
        if (stored == name || stored.starts_with(below)) return Key{root, std::string(subkey)};
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> reg_get_value(const Key& key, std::string_view subkey, std::string_view name,
                                                       std::uint32_t accepted_types) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    const Json* v = find_value(store, key_name(key.root, join(key.path, subkey)), name);
    if (!v) return std::nullopt;
    // The store is a file on disk: a member of the wrong kind is a value that cannot be read.
    auto type = v->find("type");
    // The type is checked as unsigned and within 32 bits before it is narrowed.
    if (type == v->end() || !type->is_number_unsigned() || type->get<std::uint64_t>() > 0xffffffffu)
        return std::nullopt;
    // A value whose type is not among the accepted flags reads as absent.
    if ((flag_of(type->get<std::uint32_t>()) & accepted_types) == 0) return std::nullopt;
    auto data = v->find("data");
    if (data == v->end() || !data->is_string()) return std::nullopt;
    return from_hex(data->get<std::string>());
}

std::optional<std::string> query_string(const Key& key, std::string_view subkey, std::string_view name) {
    auto bytes = reg_get_value(key, subkey, name, kTypeSz | kTypeExpandSz);
    if (!bytes) return std::nullopt;
    // An odd trailing byte is dropped, then the text is cut at the first NUL code unit. For
    // example, 41 00 00 00 becomes 41 00, which is "A".
    if (bytes->size() % 2) bytes->pop_back();
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        if ((*bytes)[i] == 0 && (*bytes)[i + 1] == 0) {
            bytes->resize(i);
            break;
        }
    }
    return utf8_from_utf16le(*bytes);
}

std::vector<std::string> value_names(const Key& key) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    std::vector<std::string> out;
    auto k = find_key(store, key_name(key.root, key.path));
    if (k == store.end() || !k->is_object()) return out;
    // Names come back in their stored case, in the order the JSON object keeps them.
    for (auto it = k->begin(); it != k->end(); ++it) out.push_back(it.key());
    return out;
}

std::vector<std::string> reg_subkey_names(const Key& key) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    std::string below = ascii_lower(key_name(key.root, key.path));
    if (!below.ends_with('\\')) below += '\\';
    std::vector<std::string> out;
    std::vector<std::string> seen;  // lower-cased, to list each child once
    for (auto it = store.begin(); it != store.end(); ++it) {
        const std::string& stored = it.key();
        // A stored key must be strictly longer than the prefix, so the key itself is not listed as
        // its own child.
        if (stored.size() <= below.size() || !ascii_lower(stored).starts_with(below)) continue;
        std::string child = stored.substr(below.size());
        // Only the first component after the prefix is kept. For example, "hkcu\a\B\c" under
        // "hkcu\a" gives "B".
        child = child.substr(0, child.find('\\'));
        // A doubled backslash right after the prefix would give an empty child, which is skipped.
        if (child.empty()) continue;
        std::string folded = ascii_lower(child);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(std::move(folded));
        out.push_back(std::move(child));
    }
    return out;
}

std::optional<std::uint64_t> reg_get_qword(const Key& key, std::string_view subkey, std::string_view name) {
    auto bytes = reg_get_value(key, subkey, name, kTypeQword);
    if (!bytes || bytes->size() < 8) return std::nullopt;
    std::uint64_t v = 0;
    // The first 8 bytes are read little-endian and any extra bytes are ignored; for example, 01 00
    // 00 00 00 00 00 00 gives 1.
    for (int i = 7; i >= 0; --i) v = v << 8 | (*bytes)[static_cast<std::size_t>(i)];
    return v;
}

bool set_value(Root root, std::string_view subkey, std::string_view name, ValueType type,
               const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    auto found = find_key(store, key_name(root, subkey));
    // An existing key keeps its stored case. A new key is added under the name built from the
    // subkey as given.
    Json& key = found != store.end() ? *found : store[key_name(root, subkey)];
    if (!key.is_object()) key = Json::object();
    std::string wanted = ascii_lower(name);
    for (auto it = key.begin(); it != key.end(); ++it) {
        if (ascii_lower(it.key()) == wanted) {
            // Any value whose name differs only in case is removed first, so the write replaces it
            // and the new case is kept.
            key.erase(it);
            break;
        }
    }
    // The type is stored as its number, which reg_get_value later checks through flag_of.
    key[std::string(name)] = {{"type", static_cast<std::uint32_t>(type)}, {"data", lower_hex(data)}};
    return save_store(store);
}

bool set_string(Root root, std::string_view subkey, std::string_view name, std::string_view utf8) {
    auto bytes = utf16le_from_utf8(utf8);
    // Two zero bytes add a UTF-16 NUL terminator, which query_string cuts off when reading.
    bytes.push_back(0);
    bytes.push_back(0);
    return set_value(root, subkey, name, ValueType::sz, bytes);
}

bool delete_value(Root root, std::string_view subkey, std::string_view name) {
    std::lock_guard lock(g_store_mutex);
    Json store = load_store();
    auto k = find_key(store, key_name(root, subkey));
    // A missing key counts as success, and the file is not rewritten.
    if (k == store.end() || !k->is_object()) return true;
    std::string wanted = ascii_lower(name);
    for (auto it = k->begin(); it != k->end(); ++it) {
        if (ascii_lower(it.key()) == wanted) {
            k->erase(it);
            return save_store(store);
        }
    }
    // A missing value also counts as success without a save.
    return true;
}

std::string utf8_from_utf16le(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Encodes one code point as 1 to 4 UTF-8 bytes, chosen by whether it is below 0x80, 0x800,
    // 0x10000 or higher.
    auto emit = [&out](std::uint32_t cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3f));
        else if (cp < 0x10000)
            out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
                out += static_cast<char>(0x80 | (cp & 0x3f));
        else
            out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), out += static_cast<char>(0x80 | (cp & 0x3f));
    };
    // Code units are read little-endian, and an odd trailing byte is ignored.
    std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = bytes[2 * i] | bytes[2 * i + 1] << 8;
        // A high surrogate followed by a low one forms one code point. For example, D83D then DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            std::uint32_t v = bytes[2 * i + 2] | bytes[2 * i + 3] << 8;
            if (v >= 0xDC00 && v < 0xE000) {
                emit(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that is not part of a pair becomes U+FFFD.
        emit(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

}  // namespace brisklet::platform::winreg
