#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/message.h"
#include "core/result.h"

namespace brisklet::signature {

// Why a signature did not verify; the order is the numbering of the first five trust classes.
enum class InvalidReason { tampered, revoked, expired, untrusted, other };

std::string_view reason_name(InvalidReason reason);

// The verdict on one program file.
struct Signature {
    enum class State { valid, unsigned_, invalid };
    State state = State::unsigned_;
    std::optional<std::string> signer;  // valid and invalid
    bool catalog = false;               // valid: the verdict came from a catalog
    InvalidReason reason = InvalidReason::other;  // invalid

    static Signature valid(std::optional<std::string> signer, bool catalog) {
        return {State::valid, std::move(signer), catalog, InvalidReason::other};
    }
    static Signature unsigned_file() { return {}; }
    static Signature invalid(InvalidReason reason, std::optional<std::string> signer) {
        return {State::invalid, std::move(signer), false, reason};
    }
    bool operator==(const Signature&) const = default;

    // {"state", "signer", "catalog"} / {"state"} / {"state", "reason", "signer"}, in that order.
    Json to_json() const;
    nlohmann::ordered_json to_ordered_json() const;
};

// Reads the JSON form strictly: `state` required and one of the three; valid needs a boolean
// `catalog`, invalid one of the five reasons; `signer` a string, null or missing; other keys ignored.
Result<Signature> read_signature(const JsonRecordReader& reader);

// The class of one verification result.
enum class TrustClass { tampered, revoked, expired, untrusted, other, valid, unsigned_, revocation_unknown, no_verdict };

TrustClass classify(std::uint32_t code);

// Result codes a provider answers with.
inline constexpr std::uint32_t kOk = 0x00000000;
inline constexpr std::uint32_t kBadDigest = 0x80096010;
inline constexpr std::uint32_t kNoSignature = 0x800B0100;
inline constexpr std::uint32_t kRevocationOffline = 0x80092013;
inline constexpr std::uint32_t kExpired = 0x800B0101;

// What one verification looks at: the file itself, or the file as a member of a catalog.
struct CatalogMember {
    std::string catalog;     // the catalog's name (here: the owning package)
    std::string member_tag;  // the file's hash, upper-case hexadecimal
    std::string path;        // the member file
};
struct TrustSubject {
    std::string path;
    std::optional<CatalogMember> member;
};

struct TrustAttempt {
    std::uint32_t code = kNoSignature;
    std::optional<std::string> signer;
};

// The system's trust facility. One provider serves one batch of checks and is called from
// several pool threads at once.
class TrustProvider {
public:
    virtual ~TrustProvider() = default;
    // One verification, with or without revocation checks.
    virtual TrustAttempt verify(const TrustSubject& subject, bool revocation) = 0;
    // The catalog that lists the file, with the file's hash as member tag; none when no catalog
    // lists it or the file cannot be read.
    virtual std::optional<CatalogMember> find_catalog(const std::string& path) = 0;
};

// One verification with the retry without revocation checks when revocation stayed unknown.
std::pair<TrustClass, std::optional<std::string>> verify_trust(TrustProvider& provider, const TrustSubject& subject);

// The verdict on one path: none unless it names an existing regular file.
std::optional<Signature> check_path(TrustProvider& provider, const std::string& path);

// Each path checked once on the shared pool; one optional verdict per path, in order.
std::vector<std::optional<Signature>> check_signatures(TrustProvider& provider, const std::vector<std::string>& paths);

// The provider of this machine: the package database under `root` ("/" on this machine) is the
// catalog, its packages' MD5 sums the catalog's hashes. Files carry no embedded signatures.
std::unique_ptr<TrustProvider> dpkg_provider(std::filesystem::path root = "/");

// Trims a signer name; empty gives none.
std::optional<std::string> signer_name(std::string_view raw);

}  // namespace brisklet::signature
