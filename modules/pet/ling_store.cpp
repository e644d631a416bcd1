/*
 * Fetches the Hall's list of offered lings through injected endpoints, keeps it in a shared
 * OfferCache, sends "store" and "store_preview" events, and downloads and installs one offered
 * package. request_store lets only one store thread run per cache; while it runs, another open
 * sets `resend` and a refresh sets `restart`. store_thread and fetch_previews check these flags
 * between steps, under `cache.lock`. fetch_offers reuses the held list for an hour and carries
 * already shown previews over to a new list. download looks the id up among the current offers and
 * checks size and SHA-256 before import_package writes anything.
 */
#include "modules/pet/ling_store.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/external/https.h"
#include "core/json_record.h"
#include "core/product.h"
#include "core/usage.h"
#include "modules/pet/form.h"

namespace brisklet::modules::pet::store {
namespace {

constexpr std::chrono::seconds kFresh{3600};
// Time limits are seconds and caps are bytes, as HttpsGet takes them: 15 s and 256 KiB for the
// list, 1 MiB per preview, and 300 s for a package.
constexpr std::uint64_t kListTimeLimit = 15;
constexpr std::uint64_t kListCap = 256 * 1024;
constexpr std::uint64_t kPreviewCap = 1024 * 1024;
constexpr std::uint64_t kPackageTimeLimit = 300;

std::string site_host_prefix() {
    // website_prefix() is "https://" + host + "/".
    std::string prefix(product::website_prefix());
    if (prefix.ends_with('/')) prefix.pop_back();
    return prefix;
}

// The first missing or mistyped member ends the read with the reader's error, which read_offers
// turns into "error.ling.store_unreadable"; preview_data and preview_tried keep their defaults.
Result<StoreOffer> read_offer(const JsonRecordReader& reader) {
    TRY(reader.expect_object("struct Offered"));
    StoreOffer offer;
    offer.id = TRY(reader.required_string("id"));
    offer.name = TRY(read_name_map(reader));
    offer.url = TRY(reader.required_string("url"));
    offer.bytes = TRY(reader.required_u64("bytes"));
    offer.sha256 = TRY(reader.required_string("sha256"));
    offer.preview = TRY(reader.required_string("preview"));
    return offer;
}

// An offer failing any test is skipped rather than failing the list. The prefix tests keep
// downloads and previews on the endpoints' addresses, 64 matches the length of package_digest's
// output, and the byte bound keeps the download cap equal to the announced size.
bool acceptable(const StoreOffer& offer, const StoreEndpoints& endpoints) {
    return is_valid_ling_id(offer.id) && !offer.name.empty() && offer.url.starts_with(endpoints.url_prefix) &&
           offer.preview.starts_with(endpoints.preview_prefix) && offer.sha256.size() == 64 &&
           offer.bytes <= kMaxPackageBytes;
}

void emit(const StoreJob& job, std::string_view name, Json payload) {
    emit_event(job.sink, job.module_id, name, std::move(payload));
}

Status download(const StoreJob& job, const std::string& id, LingSummary& installed) {
    // Without `refresh`, a list held for under an hour is reused, so only an id in the current
    // list can be downloaded.
    auto offers = TRY(fetch_offers(*job.cache, *job.endpoints, false));
    const StoreOffer* offer = nullptr;
    for (const auto& candidate : offers)
        if (candidate.id == id) {
            offer = &candidate;
            break;
        }
    if (offer == nullptr) return Message("error.ling.not_offered");
    // For an acceptable offer this is `offer->bytes`, since acceptable already bounds it by
    // kMaxPackageBytes.
    const std::uint64_t cap = std::min(offer->bytes, kMaxPackageBytes);
    std::string body = TRY(job.endpoints->get(offer->url, kPackageTimeLimit, cap));
    // The body must match the announced length exactly and hash to the announced digest before
    // anything is imported.
    if (body.size() != offer->bytes || imported::package_digest(body) != offer->sha256)
        return Message("error.ling.download_broken");
    auto package = imported::import_package(job.lings_dir, body);
    if (!package.ok()) {
        // It came whole from the Hall, so the Hall's copy is at fault: the person is offered another.
        if (imported::refused_for_contents(package.error()))
            return Message("error.ling.hall_package_damaged");
        return package.take_error();
    }
    // `installed` is only written on success; download_thread reads it only then.
    installed = package.take_value();
    return {};
}

// The installed lings are read from disk on each send, so a ling installed meanwhile shows as
// "here" or "update".
void send_entries(const StoreJob& job, const std::vector<StoreOffer>& offers, const std::vector<StoreOffer>& left_out) {
    emit(job, "store",
         Json{{"left_out", left_out_entries(left_out)}, {"lings", store_entries(offers, installed_lings(job.lings_dir))}});
}

std::vector<StoreOffer> held_left_out(OfferCache& cache) {
    std::lock_guard guard(cache.lock);
    return cache.left_out;
}

// The held list's entries again, for an open that joined the running fetch.
void resend_if_asked(const StoreJob& job) {
    std::vector<StoreOffer> offers;
    std::vector<StoreOffer> left_out;
    {
        std::lock_guard guard(job.cache->lock);
        // exchange clears the request even when no list is held, so one request yields at most one
        // resend. The copies are made under the lock and the event is sent after it is released.
        if (!std::exchange(job.cache->resend, false) || !job.cache->held) return;
        offers = job.cache->held->second;
        left_out = job.cache->left_out;
    }
    send_entries(job, offers, left_out);
}

// The previews of the held list not yet tried, a few at a time, each within kPreviewTimeLimit;
// left when a refresh asks the fetch to start over.
void fetch_previews(const StoreJob& job) {
    // `wanted` is a snapshot taken once. All workers share the atomic `next`, so each preview is
    // fetched by exactly one thread.
    OfferCache& cache = *job.cache;
    std::vector<std::pair<std::string, std::string>> wanted;  // id, preview address
    {
        std::lock_guard guard(cache.lock);
        if (!cache.held) return;
        for (const auto& offer : cache.held->second)
            if (!offer.preview_tried) wanted.emplace_back(offer.id, offer.preview);
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            // Each round answers a pending open first, then stops on a restart, and only then
            // takes a new index.
            resend_if_asked(job);
            {
                std::lock_guard guard(cache.lock);
                if (cache.restart) return;
            }
            const std::size_t at = next.fetch_add(1);
            if (at >= wanted.size()) return;
            const auto& [id, address] = wanted[at];
            auto picture = job.endpoints->get(address, kPreviewTimeLimit, kPreviewCap);
            // A failed or refused picture gives "" but is still marked tried, so it is not fetched
            // again for this list.
            std::string data = picture ? bounded_webp_data_url(*picture) : std::string();
            {
                // The list may have been replaced meanwhile (a download after the hour).
                std::lock_guard guard(cache.lock);
                // Both id and address must match, so an offer whose preview address changed in a
                // newer list keeps its own untried state.
                if (cache.held)
                    for (auto& offer : cache.held->second)
                        if (offer.id == id && offer.preview == address) {
                            offer.preview_data = data;
                            offer.preview_tried = true;
                        }
            }
            if (!data.empty()) emit(job, "store_preview", Json{{"id", id}, {"preview", std::move(data)}});
        }
    };
    std::vector<platform::WorkerThread> helpers;
    // With 10 previews wanted, i runs 1 to 3 and starts three helpers; together with the calling
    // thread that makes kPreviewFetches = 4. With 2 wanted, only one helper is started.
    for (std::size_t i = 1; i < kPreviewFetches && i < wanted.size(); ++i) {
        auto helper = platform::start_thread("ling-preview", work);
        if (!helper.ok()) break;  // fewer at once
        helpers.push_back(helper.take_value());
    }
    work();
    for (auto& helper : helpers) helper.join();
    // Catches an open that arrived after every worker took its last look at `resend`.
    resend_if_asked(job);
}

}  // namespace

StoreEndpoints system_endpoints() {
    const std::string site = site_host_prefix();
    return StoreEndpoints{
        [](std::string_view url, std::uint64_t limit, std::uint64_t cap) { return net::https_get(url, limit, cap); },
        [] { return std::chrono::steady_clock::now(); },
        std::string(product::update_base_url()) + "/lings.json",
        site + "/downloads/lings/",
        site + "/assets/lings/",
    };
}

Result<std::vector<StoreOffer>> read_offers(std::string_view body, const StoreEndpoints& endpoints,
                                            std::vector<StoreOffer>* left_out) {
    auto parsed = parse_json_text(body);
    // A parse failure keeps the parser's detail under the store's own error key.
    if (!parsed) return Message("error.ling.store_unreadable").with("detail", *parsed.error().param("detail"));
    JsonRecordReader reader(parsed->value, &parsed->source, "");
    // Reader errors become "error.ling.store_unreadable", with their detail or, lacking one, their
    // key.
    auto unreadable = [](const Message& error) {
        const std::string* detail = error.param("detail");
        return Message("error.ling.store_unreadable").with("detail", detail ? *detail : error.key());
    };
    if (Status object = reader.expect_object("struct List"); !object) return unreadable(object.error());
    auto items = reader.array_of("lings", true);
    if (!items) return unreadable(items.error());
    std::vector<StoreOffer> offers;
    std::unordered_set<std::string> ids;
    for (const auto& item : *items) {
        auto offer = read_offer(item);
        if (!offer) return unreadable(offer.error());
        if (!acceptable(*offer, endpoints)) continue;
        // The first offer with an id wins; later ones go to `left_out` when the caller gave one,
        // or are dropped.
        if (ids.insert(offer->id).second)
            offers.push_back(offer.take_value());
        else if (left_out)
            left_out->push_back(offer.take_value());
    }
    return offers;
}

Result<std::vector<StoreOffer>> fetch_offers(OfferCache& cache, const StoreEndpoints& endpoints, bool refresh) {
    {
        // The lock is held only for the freshness check and is released during the network fetch,
        // so request_store and the workers can still set flags meanwhile.
        std::lock_guard guard(cache.lock);
        if (cache.held && !refresh &&
            std::chrono::duration_cast<std::chrono::seconds>(endpoints.clock() - cache.held->first) < kFresh)
            return cache.held->second;
    }
    std::string body = TRY(endpoints.get(endpoints.list_url, kListTimeLimit, kListCap));
    std::vector<StoreOffer> left_out;
    std::vector<StoreOffer> offers = TRY(read_offers(body, endpoints, &left_out));
    std::lock_guard guard(cache.lock);
    if (cache.held) {
        // The keys view strings inside the old held list, so this map must be used before the
        // emplace below replaces that list.
        std::unordered_map<std::string_view, const StoreOffer*> shown;
        for (const auto& old : cache.held->second)
            if (!old.preview_data.empty()) shown.emplace(old.preview, &old);
        for (auto& offer : offers) {
            auto found = shown.find(offer.preview);
            // Previews carry over only for the same id at the same address. Previews never shown
            // (empty data) are tried again.
            if (found == shown.end() || found->second->id != offer.id) continue;
            offer.preview_data = found->second->preview_data;
            offer.preview_tried = true;
        }
    }
    cache.held.emplace(endpoints.clock(), offers);
    cache.left_out = std::move(left_out);
    return offers;
}

Json store_entries(const std::vector<StoreOffer>& offers, const std::vector<LingSummary>& installed) {
    Json entries = Json::array();
    for (const auto& offer : offers) {
        std::string state = "new";
        for (const auto& ling : installed) {
            if (ling.id != offer.id) continue;
            // An installed ling with no package digest, or with the offered digest, is "here"; a
            // different digest is "update". For example, installed digest "ab…" against offered
            // "cd…" gives "update".
            state = !ling.package || *ling.package == offer.sha256 ? "here" : "update";
            break;
        }
        entries.push_back(Json{{"bytes", offer.bytes},
                               {"id", offer.id},
                               {"name", Json(offer.name)},
                               {"preview", offer.preview_data},
                               {"state", state}});
    }
    return entries;
}

Json left_out_entries(const std::vector<StoreOffer>& left_out) {
    Json entries = Json::array();
    for (const auto& offer : left_out) entries.push_back(Json{{"id", offer.id}, {"name", Json(offer.name)}});
    return entries;
}

// Each pass clears `restart`, fetches, reports, and fetches previews. A restart seen at the end
// loops again with a forced refresh.
void store_thread(const StoreJob& job, bool refresh) {
    OfferCache& cache = *job.cache;
    for (;;) {
        {
            std::lock_guard guard(cache.lock);
            cache.restart = false;
        }
        auto offers = fetch_offers(cache, *job.endpoints, refresh);
        if (!offers) {
            emit(job, "store_failed", Json{{"error", offers.error().to_json()}});
        } else {
            {
                std::lock_guard guard(cache.lock);
                // The list about to be sent answers any open that came before it.
                cache.resend = false;
            }
            send_entries(job, *offers, held_left_out(cache));
            fetch_previews(job);
        }
        // Checking `restart` and clearing `fetching` under one hold means a concurrent
        // request_store either sets a flag this thread still sees or finds `fetching` false and
        // starts a new thread.
        std::unique_lock guard(cache.lock);
        if (cache.restart) {
            refresh = true;
            continue;
        }
        cache.fetching = false;
        // An open that came after the last look; one that came while the list failed had its failure.
        const bool resend = std::exchange(cache.resend, false) && offers.ok() && cache.held;
        std::vector<StoreOffer> held = resend ? cache.held->second : std::vector<StoreOffer>();
        std::vector<StoreOffer> left_out = resend ? cache.left_out : std::vector<StoreOffer>();
        guard.unlock();
        if (resend) send_entries(job, held, left_out);
        return;
    }
}

Status request_store(const StoreJob& job, bool refresh, const platform::ThreadStarter& start) {
    {
        std::lock_guard guard(job.cache->lock);
        if (job.cache->fetching) {
            (refresh ? job.cache->restart : job.cache->resend) = true;
            return {};
        }
        job.cache->fetching = true;
    }
    // The lambda copies `job`, so the thread holds its own references to the cache, endpoints and
    // reload flag.
    auto thread = start("ling-store", [job, refresh] { store_thread(job, refresh); });
    if (!thread.ok()) {
        std::lock_guard guard(job.cache->lock);
        // All flags are cleared so the next request starts afresh rather than waiting on a thread
        // that never ran.
        job.cache->fetching = job.cache->resend = job.cache->restart = false;
        return Message("error.pet.thread").with("detail", thread.error().text);
    }
    thread->detach();  // it owns its handles; a stopped module is never touched
    return {};
}

void download_thread(const StoreJob& job, const std::string& id) {
    LingSummary installed;
    if (Status done = download(job, id, installed); !done) {
        emit(job, "download_failed", Json{{"error", done.error().to_json()}, {"id", id}});
        return;
    }
    usage::count("pet.downloaded", 1);
    // The reload flag is raised before "downloaded" is sent; to_json leaves out the package
    // digest.
    job.reload->store(true);
    emit(job, "downloaded", Json{{"ling", installed.to_json()}});
}

}  // namespace brisklet::modules::pet::store
