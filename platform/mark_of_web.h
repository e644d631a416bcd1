#pragma once

#include <filesystem>
#include <string_view>

// Whether a file came from the internet, by the marks that downloads leave on it.
namespace brisklet::platform {

// A zone identifier text (the "Zone.Identifier" record): its first line that starts, after
// trimming, with "ZoneId=" holds a decimal zone number (a leading "+" allowed); zone 3 or more
// (Internet, Restricted) is from the internet. No such line, or no number, is not.
bool zone_text_from_internet(std::string_view text);

// An origin URL as browsers record it: http, https and ftp count as the Internet zone.
bool origin_url_from_internet(std::string_view url);

// The file's mark: the extended attribute "user.Zone.Identifier" (how ntfs-3g shows the NTFS
// stream of that name) read by zone_text_from_internet; without it, "user.xdg.origin.url" read by
// origin_url_from_internet. An attribute that cannot be read counts as no mark.
bool file_from_internet(const std::filesystem::path& path);

}  // namespace brisklet::platform
