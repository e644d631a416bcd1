#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/module.h"
#include "core/result.h"
#include "modules/pet/ling_package.h"
#include "platform/worker_thread.h"

// Ling's Hall: the list of offered lings, cached for an hour, and their downloads.
namespace brisklet::modules::pet::store {

struct StoreOffer {
    std::string id;
    NameMap name;
    std::string url;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string preview;
    std::string preview_data;  // data URL, or "" while not fetched, when it failed or was refused
    bool preview_tried = false;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using HttpsGet = std::function<Result<std::string>(std::string_view url, std::uint64_t time_limit_seconds,
                                                   std::uint64_t size_cap)>;

// Where the store reaches out, handed to it when it is made (tests give fakes or a loopback server).
struct StoreEndpoints {
    HttpsGet get;
    Clock clock;
    std::string list_url;     // "https://" + update host + "/v1/lings.json"
    std::string url_prefix;   // "https://" + site host + "/downloads/lings/"
    std::string preview_prefix;  // "https://" + site host + "/assets/lings/"
};

// The program's own hosts, `net::https_get` and the monotonic clock.
StoreEndpoints system_endpoints();

// Time limit of one preview request, and how many run at once.
inline constexpr std::uint64_t kPreviewTimeLimit = 5;
inline constexpr std::size_t kPreviewFetches = 4;

// The offers of the last successful fetch, kept for the module object's whole life, and the
// Hall's one fetch: while it runs, another open asks it to send its list again, and a refresh
// asks it to start over.
struct OfferCache {
    std::mutex lock;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<StoreOffer>>> held;
    std::vector<StoreOffer> left_out;  // of the held list: offers under an id taken above them
    bool fetching = false;
    bool resend = false;
    bool restart = false;
};

// The list body as offers: the acceptable ones, in list order, previews not yet fetched. An
// acceptable offer whose id an earlier one has is not kept, so that no picture, download or state
// is ever told apart by anything else; it goes to `left_out` when given.
Result<std::vector<StoreOffer>> read_offers(std::string_view body, const StoreEndpoints& endpoints,
                                            std::vector<StoreOffer>* left_out = nullptr);

// The cached offers while younger than an hour (unless `refresh`), else a fresh fetch of the list
// alone; a fresh list keeps the previews already shown for the same offer and address.
Result<std::vector<StoreOffer>> fetch_offers(OfferCache& cache, const StoreEndpoints& endpoints, bool refresh);

// One "store" entry per offer, with its state against the installed lings.
Json store_entries(const std::vector<StoreOffer>& offers, const std::vector<LingSummary>& installed);

// The "left_out" of the "store" event: the id and name map of each offer left out.
Json left_out_entries(const std::vector<StoreOffer>& left_out);

// Thread bodies; everything they touch is owned through the handles they carry.
struct StoreJob {
    std::string module_id;
    EventSink sink;
    std::filesystem::path lings_dir;
    std::shared_ptr<OfferCache> cache;
    std::shared_ptr<const StoreEndpoints> endpoints;
    std::shared_ptr<std::atomic<bool>> reload;
};
// Sends "store" as soon as the list is read, then fetches the previews not yet tried,
// kPreviewFetches at a time, and sends "store_preview" for each one shown.
void store_thread(const StoreJob& job, bool refresh);
void download_thread(const StoreJob& job, const std::string& id);

// Starts the store thread with `start` unless the Hall's fetch runs; then an open joins it and a
// refresh replaces it. "error.pet.thread" when no thread could be started.
Status request_store(const StoreJob& job, bool refresh, const platform::ThreadStarter& start);

}  // namespace brisklet::modules::pet::store
