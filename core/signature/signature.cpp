/*
 * Turns the verdicts of a TrustProvider into Signature records and serializes them to and from
 * JSON. verify_trust maps the provider's numeric code through classify, and asks a second time
 * with its flag false when the first answer is revocation_unknown. check_path tries the file's own
 * signature first and consults the provider's catalog only when the file is unsigned.
 * check_signatures runs check_path over many paths in parallel, so the provider is called from
 * several threads at once.
 */
#include "core/signature/signature.h"

#include <filesystem>
#include <system_error>

#include <tbb/parallel_for.h>

#include "core/json_record.h"

namespace brisklet::signature {

namespace {

constexpr std::string_view kReasonNames[] = {"tampered", "revoked", "expired", "untrusted", "other"};

// Shared by both JSON types; ordered_json keeps keys in the order they are set here. Only a valid
// signature carries catalog, only an invalid one carries reason, and an absent signer becomes
// null.
template <class J>
J signature_json(const Signature& s) {
    J out = J::object();
    auto signer = [&]() -> J { return s.signer ? J(*s.signer) : J(nullptr); };
    switch (s.state) {
        case Signature::State::valid:
            out["state"] = "valid";
            out["signer"] = signer();
            out["catalog"] = s.catalog;
            break;
        case Signature::State::unsigned_:
            out["state"] = "unsigned";
            break;
        case Signature::State::invalid:
            out["state"] = "invalid";
            out["reason"] = std::string(reason_name(s.reason));
            out["signer"] = signer();
            break;
    }
    return out;
}

// Space, and tab through carriage return.
bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view reason_name(InvalidReason reason) { return kReasonNames[static_cast<int>(reason)]; }

Json Signature::to_json() const { return signature_json<Json>(*this); }
nlohmann::ordered_json Signature::to_ordered_json() const { return signature_json<nlohmann::ordered_json>(*this); }

// The reverse of signature_json: signer is optional for both valid and invalid, catalog is
// required only for valid, and reason only for invalid.
Result<Signature> read_signature(const JsonRecordReader& reader) {
    TRY(reader.expect_object("a signature"));
    auto state = TRY(reader.required_enum("state", {"valid", "unsigned", "invalid"}));
    if (state == "unsigned") return Signature::unsigned_file();
    auto signer = TRY(reader.optional_string("signer"));
    if (state == "valid") {
        auto catalog = TRY(reader.required_bool("catalog"));
        return Signature::valid(std::move(signer), catalog);
    }
    auto reason = TRY(reader.required_enum(
        "reason", {kReasonNames[0], kReasonNames[1], kReasonNames[2], kReasonNames[3], kReasonNames[4]}));
    // The reason's position in kReasonNames is its enum value, the same mapping reason_name reads.
    for (int i = 0; i < 5; ++i) {
        if (reason == kReasonNames[i]) return Signature::invalid(static_cast<InvalidReason>(i), std::move(signer));
    }
    return Signature::invalid(InvalidReason::other, std::move(signer));
}

TrustClass classify(std::uint32_t code) {
    switch (code) {
        case 0x00000000: return TrustClass::valid;
        case 0x80096010:
        case 0x80091007: return TrustClass::tampered;
        case 0x80092010:
        case 0x800B010C: return TrustClass::revoked;
        case 0x800B0101: return TrustClass::expired;
        case 0x800B0004:
        case 0x800B0109:
        case 0x800B010A:
        case 0x800B010D:
        case 0x800B0111:
        case 0x800B0112: return TrustClass::untrusted;
        case 0x800B0100:
        case 0x800B0001:
        case 0x800B0003: return TrustClass::unsigned_;
        case 0x80092012:
        case 0x80092013:
        case 0x800B010E: return TrustClass::revocation_unknown;
        default: break;
    }
    // A code not listed above whose upper 16 bits are 0x8007 gives no verdict; every other code is
    // other.
    if ((code >> 16) == 0x8007) return TrustClass::no_verdict;
    return TrustClass::other;
}

// Trims the same white space at both ends: " Example Team " gives "Example Team", while text that
// is empty or all white space gives none.
std::optional<std::string> signer_name(std::string_view raw) {
    while (!raw.empty() && is_white(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_white(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    if (raw.empty()) return std::nullopt;
    return std::string(raw);
}

std::pair<TrustClass, std::optional<std::string>> verify_trust(TrustProvider& provider, const TrustSubject& subject) {
    TrustAttempt first = provider.verify(subject, true);
    TrustClass first_class = classify(first.code);
    if (first_class != TrustClass::revocation_unknown) return {first_class, std::move(first.signer)};
    TrustAttempt second = provider.verify(subject, false);
    // The second attempt's class is final, but its signer falls back to the first attempt's when
    // it reports none.
    return {classify(second.code), second.signer ? std::move(second.signer) : std::move(first.signer)};
}

std::optional<Signature> check_path(TrustProvider& provider, const std::string& path) {
    std::error_code ec;
    // A path that is not a regular file, or that cannot be examined, gets no result.
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    auto [cls, signer] = verify_trust(provider, TrustSubject{path, std::nullopt});
    switch (cls) {
        case TrustClass::valid:
        // A revocation_unknown still left after the retry counts as valid; the false marks the
        // signature as not coming from the catalog.
        case TrustClass::revocation_unknown: return Signature::valid(std::move(signer), false);
        case TrustClass::tampered:
        case TrustClass::revoked:
        case TrustClass::expired:
        case TrustClass::untrusted:
        case TrustClass::other: return Signature::invalid(static_cast<InvalidReason>(cls), std::move(signer));
        // no_verdict gives no result rather than a Signature.
        case TrustClass::no_verdict: return std::nullopt;
        case TrustClass::unsigned_: break;
    }
    // Only an unsigned file reaches the catalog, and anything but a valid catalog verdict leaves
    // it unsigned.
    auto member = provider.find_catalog(path);
    if (!member) return Signature::unsigned_file();
    auto [catalog_class, catalog_signer] = verify_trust(provider, TrustSubject{path, std::move(member)});
    if (catalog_class == TrustClass::valid) return Signature::valid(std::move(catalog_signer), true);
    return Signature::unsigned_file();
}

std::vector<std::optional<Signature>> check_signatures(TrustProvider& provider, const std::vector<std::string>& paths) {
    std::vector<std::optional<Signature>> out(paths.size());
    // Each index writes only its own slot, so results stay in path order without locking.
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) { out[i] = check_path(provider, paths[i]); });
    return out;
}

}  // namespace brisklet::signature
