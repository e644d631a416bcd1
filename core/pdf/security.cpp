// The standard security handler, opened with the empty user password only.
#include <algorithm>
#include <cmath>

#include "core/pdf/document.h"

namespace brisklet::pdf {

namespace {

constexpr unsigned char kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Views the 32-byte table as text; it starts the key input in rc4_family_key and is the plaintext
// of both U checks.
std::string_view padding() { return {reinterpret_cast<const char*>(kPasswordPadding), 32}; }

// Reads a numeric entry as a non-negative integer: fractions are truncated, anything not above
// zero (NaN included) gives 0 and large values saturate, e.g. 3.7 gives 3, -1 gives 0 and 1e12
// gives 2147483647. Gives nothing when the key is absent or not a number.
std::optional<int64_t> integer_entry(PdfDocument& doc, const PdfObject& dict, std::string_view key) {
    auto v = pdf_dict_resolve(doc, dict, key);
    if (!v || !(*v)->number()) return std::nullopt;
    double n = *(*v)->number();
    if (!(n > 0)) return 0;
    return n >= 2147483647.0 ? int64_t(2147483647) : int64_t(n);
}

std::optional<std::string> string_entry(PdfDocument& doc, const PdfObject& dict, std::string_view key) {
    auto v = pdf_dict_resolve(doc, dict, key);
    if (!v || !(*v)->string()) return std::nullopt;
    return (*v)->string()->bytes;
}

// V 1 and 2 always mean RC4. For V 4 and 5 the StmF filter name, Identity when absent, is looked
// up in CF, and its CFM names the method; an Identity filter means no encryption. Any other V, a
// missing CF entry or an unknown CFM gives nothing, which makes the document undecryptable.
std::optional<PdfCryptMethod> crypt_method(PdfDocument& doc, const PdfObject& encrypt, int64_t v) {
    if (v == 1 || v == 2) return PdfCryptMethod::Rc4;
    if (v != 4 && v != 5) return std::nullopt;
    std::string filter = "Identity";
    if (auto stmf = pdf_dict_resolve(doc, encrypt, "StmF")) {
        if (!(*stmf)->name()) return std::nullopt;
        filter = (*stmf)->name()->bytes;
    }
    if (filter == "Identity") return PdfCryptMethod::None;
    auto cf = pdf_dict_resolve(doc, encrypt, "CF");
    if (!cf || !(*cf)->dict()) return std::nullopt;
    auto entry = pdf_dict_resolve(doc, **cf, filter);
    if (!entry || !(*entry)->dict()) return std::nullopt;
    auto cfm = pdf_dict_resolve(doc, **entry, "CFM");
    if (!cfm || !(*cfm)->name()) return std::nullopt;
    const std::string& name = (*cfm)->name()->bytes;
    if (name == "V2") return PdfCryptMethod::Rc4;
    if (name == "AESV2") return PdfCryptMethod::Aesv2;
    if (name == "AESV3") return PdfCryptMethod::Aesv3;
    if (name == "None") return PdfCryptMethod::None;
    return std::nullopt;
}

// Key length in bytes: 5 for V 1, 16 for V 4, otherwise Length in bits divided by 8 and held to
// 5..16, e.g. Length 128 gives 16, 56 gives 7 and a missing Length gives 5.
size_t rc4_key_length(PdfDocument& doc, const PdfObject& encrypt, int64_t v) {
    if (v == 1) return 5;
    if (v == 4) return 16;
    auto length = integer_entry(doc, encrypt, "Length");
    if (!length) return 5;
    return size_t(std::clamp<int64_t>(*length / 8, 5, 16));
}

// Algorithm 2 of the standard security handler with the empty password, checked against U.
std::optional<std::string> rc4_family_key(PdfDocument& doc, const PdfObject& encrypt, int64_t v, int64_t r,
                                          const std::string& u) {
    size_t n = rc4_key_length(doc, encrypt, v);
    std::string input(padding());
    std::string o = string_entry(doc, encrypt, "O").value_or("");
    input.append(o, 0, std::min<size_t>(o.size(), 32));
    uint32_t p = 0;
    // P is taken as a 32-bit value through a signed conversion, so P = -4 gives 0xFFFFFFFC; a
    // missing or non-finite P counts as 0.
    if (auto pv = pdf_dict_resolve(doc, encrypt, "P"); pv && (*pv)->number() && std::isfinite(*(*pv)->number()))
        p = static_cast<uint32_t>(static_cast<int64_t>(std::clamp(*(*pv)->number(), -4294967296.0, 4294967296.0)));
    // The four bytes of P go in low byte first, so -4 appends FC FF FF FF.
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((p >> (8 * i)) & 0xFF));
    input += doc.first_id;
    if (r == 4) {
        auto meta = pdf_dict_resolve(doc, encrypt, "EncryptMetadata");
        // Only revision 4 with EncryptMetadata exactly false adds the four 0xFF bytes; any other
        // value leaves the input unchanged.
        if (meta && pdf_object_equals(**meta, PdfObject(false))) input.append(4, '\xFF');
    }
    std::string digest = md5(input);
    // From revision 3 the digest is rehashed 50 times, each time over only its first n bytes, n
    // being the key length.
    if (r >= 3)
        for (int i = 0; i < 50; ++i) digest = md5(std::string_view(digest).substr(0, n));
    std::string key = digest.substr(0, n);

    // Revision 2 encrypts the padding once with the key and compares all 32 bytes of U; a shorter
    // U is refused before any work.
    if (r == 2) {
        if (u.size() < 32) return std::nullopt;
        std::string check(padding());
        rc4_crypt(key, check);
        if (check != std::string_view(u).substr(0, 32)) return std::nullopt;
        return key;
    }
    if (u.size() < 16) return std::nullopt;
    // Later revisions hash the padding with the first ID, encrypt it with the key and then with
    // the key XORed by 1 through 19 in turn, and compare only the first 16 bytes of U.
    std::string check = md5(std::string(padding()) + doc.first_id);
    rc4_crypt(key, check);
    for (uint8_t i = 1; i <= 19; ++i) rc4_crypt(xor_each_byte(key, i), check);
    if (check != std::string_view(u).substr(0, 16)) return std::nullopt;
    return key;
}

// Accepts only the Standard filter with integer V and R, a known crypt method and a U string.
// Revision 5 and above take the key from U and UE instead, while the method still comes from V.
std::optional<std::pair<std::string, PdfCryptMethod>> derive_file_key(PdfDocument& doc, const PdfObject& encrypt) {
    auto filter = pdf_dict_resolve(doc, encrypt, "Filter");
    if (!filter || !(*filter)->is_name("Standard")) return std::nullopt;
    auto v = integer_entry(doc, encrypt, "V");
    auto r = integer_entry(doc, encrypt, "R");
    if (!v || !r) return std::nullopt;
    auto method = crypt_method(doc, encrypt, *v);
    if (!method) return std::nullopt;
    auto u = string_entry(doc, encrypt, "U");
    if (!u) return std::nullopt;
    if (*r >= 5) {
        auto ue = string_entry(doc, encrypt, "UE");
        if (!ue) return std::nullopt;
        auto key = pdf_file_key_aes256(int(*r), *u, *ue);
        if (!key) return std::nullopt;
        return std::pair{std::move(*key), *method};
    }
    auto key = rc4_family_key(doc, encrypt, *v, *r, *u);
    if (!key) return std::nullopt;
    return std::pair{std::move(*key), *method};
}

}  // namespace

void open_pdf_encryption(PdfDocument& doc) {
    if (!doc.encrypt) return;
    auto encrypt = resolve_pdf_dict(doc, *doc.encrypt);
    // An Encrypt entry that does not resolve to a dictionary is left alone, without marking the
    // document undecryptable.
    if (!encrypt) return;
    auto key = derive_file_key(doc, **encrypt);
    // On failure the document is marked undecryptable, and file_key and crypt_method keep their
    // earlier values.
    if (!key) {
        doc.undecryptable = true;
        return;
    }
    doc.file_key = std::move(key->first);
    doc.crypt_method = key->second;
}

}  // namespace brisklet::pdf
