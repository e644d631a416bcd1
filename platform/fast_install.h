#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brisklet::platform {

// Where a remembered fast mode lives; tests use folders of their own.
struct FastModePlaces {
    std::filesystem::path copies = "/var/lib/brisklet-fast-mode";
    std::filesystem::path rules = "/etc/polkit-1/rules.d";
    std::filesystem::path pkexec = "/usr/bin/pkexec";
};

// "<copies>/<uid>/brisklet": the copy of the program that the rule lets the user run as root.
std::filesystem::path helper_copy_path(const FastModePlaces& places, std::uint32_t user);
// "<rules>/49-brisklet-fast-mode-<uid>.rules".
std::filesystem::path helper_rule_path(const FastModePlaces& places, std::uint32_t user);

// The user's login name, or nothing.
std::optional<std::string> user_name(std::uint32_t user);

// Root only. Writes the rule (root, 0644, whole), then copies the running program to the copy
// path (root, 0755, through a temporary file) unless it runs from the copy already. The copy's
// folders become root's with mode 0755; any folder above them, or above the rule, that root
// does not own or that group or others may write (unless sticky) is refused by name.
// Answers why it failed, or nothing.
std::optional<std::string> install_remembered_helper(const FastModePlaces& places, std::uint32_t user,
                                                     const std::string& rule_text);

// Removes the copy first and the rule last, so no copy is ever left without its rule. As root
// it does so itself (the copy is tried 21 times, 100 ms apart); otherwise it runs
// `pkexec <copy> --forget-fast-mode`, which the rule allows without a prompt. No copy: done.
std::optional<std::string> forget_remembered_helper(const FastModePlaces& places, std::uint32_t user);

}  // namespace brisklet::platform
