#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"

// Ling packages handed to the program on a command line, and the pending outcome of their
// import that the pages take with `take_opened_ling`.
namespace brisklet::app {

// A path whose last component's extension is "ling" in any letter case (a name whose only "."
// leads has none). Whether the file exists is not looked at.
bool is_ling_path(std::string_view arg);

// The index of the next ling path in `args` at or after `from`, never the first argument.
std::optional<std::size_t> next_ling_path(const std::vector<std::string>& args, std::size_t from);

// Imports the arguments that are ling paths on a thread of its own; others are ignored.
void open_ling_files(App& app, std::vector<std::string> paths);

// The importer the opened-files thread uses (the real one reads the file and installs it).
using LingImporter = std::function<Result<Json>(const std::filesystem::path& file)>;

// Body of the import thread: imports each path, makes the last imported ling the chosen form,
// parks the last outcome and shows the Ling page. The host work and what follows it run on the
// host worker.
void import_opened(App& app, const std::vector<std::string>& paths, const LingImporter& importer);

// Takes the pending opened ling ({ling: ...} or {error: ...}), or null; leaves none.
Json take_pending_opened_ling();

}  // namespace brisklet::app
