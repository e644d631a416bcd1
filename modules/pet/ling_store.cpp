#include "modules/pet/ling_store.h"

#include <algorithm>
#include <string_view>

#include "core/external/https.h"
#include "core/json_record.h"
#include "core/product.h"
#include "core/usage.h"
#include "modules/pet/form.h"

namespace brisklet::modules::pet::store {
namespace {

constexpr std::chrono::seconds kFresh{3600};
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

bool acceptable(const StoreOffer& offer, const StoreEndpoints& endpoints) {
    return is_valid_ling_id(offer.id) && !offer.name.empty() && offer.url.starts_with(endpoints.url_prefix) &&
           offer.preview.starts_with(endpoints.preview_prefix) && offer.sha256.size() == 64 &&
           offer.bytes <= kMaxPackageBytes;
}

void emit(const StoreJob& job, std::string_view name, Json payload) {
    emit_event(job.sink, job.module_id, name, std::move(payload));
}

Status download(const StoreJob& job, const std::string& id, LingSummary& installed) {
    auto offers = TRY(fetch_offers(*job.cache, *job.endpoints, false));
    const StoreOffer* offer = nullptr;
    for (const auto& candidate : offers)
        if (candidate.id == id) {
            offer = &candidate;
            break;
        }
    if (offer == nullptr) return Message("error.ling.not_offered");
    const std::uint64_t cap = std::min(offer->bytes, kMaxPackageBytes);
    std::string body = TRY(job.endpoints->get(offer->url, kPackageTimeLimit, cap));
    if (body.size() != offer->bytes || imported::package_digest(body) != offer->sha256)
        return Message("error.ling.download_broken");
    auto package = imported::import_package(job.lings_dir, body);
    if (!package.ok()) {
        // It came whole from the Hall, so the Hall's copy is at fault: the person is offered another.
        if (imported::refused_for_contents(package.error()))
            return Message("error.ling.hall_package_damaged");
        return package.take_error();
    }
    installed = package.take_value();
    return {};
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

Result<std::vector<StoreOffer>> read_offers(std::string_view body, const StoreEndpoints& endpoints) {
    auto parsed = parse_json_text(body);
    if (!parsed) return Message("error.ling.store_unreadable").with("detail", *parsed.error().param("detail"));
    JsonRecordReader reader(parsed->value, &parsed->source, "");
    auto unreadable = [](const Message& error) {
        const std::string* detail = error.param("detail");
        return Message("error.ling.store_unreadable").with("detail", detail ? *detail : error.key());
    };
    if (Status object = reader.expect_object("struct List"); !object) return unreadable(object.error());
    auto items = reader.array_of("lings", true);
    if (!items) return unreadable(items.error());
    std::vector<StoreOffer> offers;
    for (const auto& item : *items) {
        auto offer = read_offer(item);
        if (!offer) return unreadable(offer.error());
        if (acceptable(*offer, endpoints)) offers.push_back(offer.take_value());
    }
    return offers;
}

Result<std::vector<StoreOffer>> fetch_offers(OfferCache& cache, const StoreEndpoints& endpoints, bool refresh) {
    {
        std::lock_guard guard(cache.lock);
        if (cache.held && !refresh &&
            std::chrono::duration_cast<std::chrono::seconds>(endpoints.clock() - cache.held->first) < kFresh)
            return cache.held->second;
    }
    std::string body = TRY(endpoints.get(endpoints.list_url, kListTimeLimit, kListCap));
    std::vector<StoreOffer> offers = TRY(read_offers(body, endpoints));
    for (auto& offer : offers) {
        auto picture = endpoints.get(offer.preview, kListTimeLimit, kPreviewCap);
        offer.preview_data = picture ? webp_data_url(*picture) : std::string();
    }
    std::lock_guard guard(cache.lock);
    cache.held.emplace(endpoints.clock(), offers);
    return offers;
}

Json store_entries(const std::vector<StoreOffer>& offers, const std::vector<LingSummary>& installed) {
    Json entries = Json::array();
    for (const auto& offer : offers) {
        std::string state = "new";
        for (const auto& ling : installed) {
            if (ling.id != offer.id) continue;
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

void store_thread(const StoreJob& job, bool refresh) {
    auto offers = fetch_offers(*job.cache, *job.endpoints, refresh);
    if (!offers) {
        emit(job, "store_failed", Json{{"error", offers.error().to_json()}});
        return;
    }
    emit(job, "store", Json{{"lings", store_entries(*offers, installed_lings(job.lings_dir))}});
}

void download_thread(const StoreJob& job, const std::string& id) {
    LingSummary installed;
    if (Status done = download(job, id, installed); !done) {
        emit(job, "download_failed", Json{{"error", done.error().to_json()}, {"id", id}});
        return;
    }
    usage::count("pet.downloaded", 1);
    job.reload->store(true);
    emit(job, "downloaded", Json{{"ling", installed.to_json()}});
}

}  // namespace brisklet::modules::pet::store
