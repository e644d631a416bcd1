#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/extensions/scan.h"
#include "modules/module_base.h"

namespace brisklet::modules {

// How the module reaches the machine; tests replace each part.
struct ExtensionsOptions {
    std::function<std::vector<extensions::BrowserExtension>()> scan;            // default: this user's browsers
    std::function<std::optional<std::string>(extensions::Browser)> icon_png;    // default: the desktop entry's icon
    std::function<Status(std::string_view path)> reveal;                        // default: the file manager
};

// `browser.extensions`: lists installed browser extensions with what they may do, the browsers'
// icons, and reveals an extension's folder.
class ExtensionsModule final : public ModuleBase {
public:
    explicit ExtensionsModule(ExtensionsOptions options = {});

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;
    // "list" and "icons" read what browsers left with no host lock held.
    CallAnswer begin_call(const std::string& method, Json args) override;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<extensions::BrowserExtension> last_scan;
        // Kept for the module's whole life, failures included.
        std::map<extensions::Browser, std::optional<std::string>> icon_cache;
    };
    static Result<Json> run_list(const ExtensionsOptions& options, Shared& shared);
    static Result<Json> run_icons(const ExtensionsOptions& options, Shared& shared);
    Result<Json> list(const std::string& method, const Json& args);
    Result<Json> icons(const std::string& method, const Json& args);
    Result<Json> reveal(const std::string& method, const Json& args);

    ExtensionsOptions options_;
    bool running_ = false;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

namespace extensions {

enum class FindingLevel { low, medium, high };

struct ExtensionFinding {
    std::string key;
    FindingLevel level = FindingLevel::low;
    bool operator==(const ExtensionFinding&) const = default;
};

std::string_view level_name(FindingLevel level);

// What the extension may do, highest level first.
std::vector<ExtensionFinding> findings_of(const BrowserExtension& extension);

// "<browser fmt>/<profile>/<id>"
std::string extension_key(const BrowserExtension& extension);

// The list record the pages read.
Json list_record(const BrowserExtension& extension);

// Sorts list records: switched on first, then level (high first), then lower-cased name.
void sort_records(std::vector<Json>& records);

}  // namespace extensions

}  // namespace brisklet::modules
