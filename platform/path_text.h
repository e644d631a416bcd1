#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform {

// The components of a "/"-separated path, empty pieces dropped (doubled and trailing "/" do
// not count); views into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// The path as "~" when it is `home`, "~/<rest>" when it lies below it (by whole components, the
// rest joined with single "/"), else nothing.
std::optional<std::string> home_relative_path(std::string_view path, std::string_view home);

// `folder` + "/" + `name`, without doubling a trailing "/".
std::string join_path(std::string_view folder, std::string_view name);

// "file://" + the absolute path with every byte outside RFC 3986's unreserved set and "/"
// written as %XX, so that a name that is not UTF-8 keeps its bytes.
std::string file_uri(std::string_view absolute_path);

}  // namespace brisklet::platform
