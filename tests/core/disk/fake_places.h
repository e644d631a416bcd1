/*
 * A PlaceSystem for tests whose overridden answers come only from public fields the test fills in,
 * so code that reads environment variables, the home folder, mountinfo text, device labels,
 * folders and link targets runs without touching the machine. Each override is a lookup in one
 * field. A key that is not there answers nullopt, false or Look::no.
 */
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/disk_places.h"

namespace brisklet::testing {

// A system of places given by the test.
struct FakePlaces final : platform::PlaceSystem {
    // std::less<> lets find and count take a string_view directly, so the overrides build no
    // std::string to look a key up.
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string> home_dir;
    std::string mounts;
    std::set<std::string, std::less<>> local_sources;
    std::set<std::string, std::less<>> unknown_sources;  // whose look does not answer
    std::set<std::string, std::less<>> unlooked_sources;  // whose look has no place in time
    std::map<std::string, std::string, std::less<>> labels;
    std::set<std::string, std::less<>> folders;
    std::map<std::string, std::string, std::less<>> links;  // path -> canonical path

    std::optional<std::string> env(std::string_view name) const override {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> home() const override { return home_dir; }
    std::string mountinfo() const override { return mounts; }
    bool is_local_source(std::string_view source) const override { return local_sources.count(source) > 0; }
    // The order of checks matters: a source in unknown_sources or unlooked_sources answers that
    // look even when it is also in local_sources. For example, a source in both local_sources and
    // unknown_sources gives not_known.
    platform::Look local_source_look(std::string_view source) const override {
        if (unknown_sources.count(source)) return platform::Look::not_known;
        if (unlooked_sources.count(source)) return platform::Look::not_looked_at;
        return is_local_source(source) ? platform::Look::yes : platform::Look::no;
    }
    std::optional<std::string> device_label(std::string_view source) const override {
        const auto it = labels.find(source);
        if (it == labels.end()) return std::nullopt;
        return it->second;
    }
    bool is_directory(std::string_view path) const override { return folders.count(path) > 0; }
    // links wins over folders, so a listed link resolves to its target. A listed folder is its own
    // canonical path, and any other path gives nullopt.
    std::optional<std::string> canonical(std::string_view path) const override {
        const auto it = links.find(path);
        if (it != links.end()) return it->second;
        if (folders.count(path)) return std::string(path);
        return std::nullopt;
    }
};

}  // namespace brisklet::testing
