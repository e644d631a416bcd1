#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small registry of our own: keys and typed values kept in "registry.json" in the data folder,
// so that code reading Run keys or build numbers runs here. Key paths compare without ASCII case;
// a key keeps the case it was first written with.
namespace brisklet::platform::winreg {

enum class Root { local_machine, current_user };

enum class ValueType : std::uint32_t { sz = 1, expand_sz = 2, binary = 3, dword = 4, multi_sz = 7, qword = 11 };

// Accepted-type flags, as the lookup takes them.
inline constexpr std::uint32_t kTypeSz = 0x02;
inline constexpr std::uint32_t kTypeExpandSz = 0x04;
inline constexpr std::uint32_t kTypeBinary = 0x08;
inline constexpr std::uint32_t kTypeDword = 0x10;
inline constexpr std::uint32_t kTypeMultiSz = 0x20;
inline constexpr std::uint32_t kTypeQword = 0x40;
inline constexpr std::uint32_t kTypeAny = 0xffff;

// An open key: the root and the key's path ("SOFTWARE\\Microsoft\\...").
struct Key {
    Root root;
    std::string path;
};

// The key, or nothing when it does not exist.
std::optional<Key> open_key(Root root, std::string_view subkey);

// A value's raw bytes when it exists under key\subkey and its type is among the accepted ones.
std::optional<std::vector<std::uint8_t>> reg_get_value(const Key& key, std::string_view subkey, std::string_view name,
                                                       std::uint32_t accepted_types);

// A string value (REG_SZ or REG_EXPAND_SZ, stored as UTF-16LE) as UTF-8, cut at the first NUL;
// invalid units become U+FFFD.
std::optional<std::string> query_string(const Key& key, std::string_view subkey, std::string_view name);

// The names of the values of a key, in stored order.
std::vector<std::string> value_names(const Key& key);

// The names of the keys directly below a key, each once, in the case it was first written with.
std::vector<std::string> reg_subkey_names(const Key& key);

// A REG_QWORD value: its first 8 bytes, little-endian; nothing when fewer are stored.
std::optional<std::uint64_t> reg_get_qword(const Key& key, std::string_view subkey, std::string_view name);

// Writes or deletes a value (creating the key); false when the store cannot be written.
bool set_value(Root root, std::string_view subkey, std::string_view name, ValueType type,
               const std::vector<std::uint8_t>& data);
bool set_string(Root root, std::string_view subkey, std::string_view name, std::string_view utf8);
bool delete_value(Root root, std::string_view subkey, std::string_view name);

// UTF-16LE bytes of a string value as UTF-8 (base/utf16.h writes them).
std::string utf8_from_utf16le(const std::vector<std::uint8_t>& bytes);

}  // namespace brisklet::platform::winreg
