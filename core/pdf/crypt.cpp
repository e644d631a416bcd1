/*
 * Builds the PDF standard security handler's primitives on OpenSSL's EVP digests and AES-CBC plus
 * an RC4 written here: per-object keys, the revision 5 and 6 password hash, recovery of the
 * AES-256 file key for the empty password, and decryption of object data by crypt method.
 * decrypt_pdf_data is the entry point for object data. It derives an object key from the file key
 * for RC4 and AESV2 and uses the file key directly for AESV3.
 */
#include "core/pdf/crypt.h"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/evp.h>

namespace brisklet::pdf {

namespace {

// An EVP failure yields an empty string rather than a short digest.
std::string digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr)) return {};
    return std::string(reinterpret_cast<const char*>(out), len);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Only AES-128 and AES-256 are chosen, by key length; any other length gives null, which callers
// turn into an empty result.
const EVP_CIPHER* aes_cbc_cipher(size_t key_size) {
    if (key_size == 16) return EVP_aes_128_cbc();
    if (key_size == 32) return EVP_aes_256_cbc();
    return nullptr;
}

std::string aes_cbc_blocks(bool encrypt, std::string_view key, std::string_view iv, std::string_view bytes) {
    const EVP_CIPHER* cipher = aes_cbc_cipher(key.size());
    if (!cipher || iv.size() != 16) return {};
    // Bytes past the last whole 16-byte block are ignored; with less than one block there is
    // nothing to process and the result is empty.
    size_t whole = bytes.size() / 16 * 16;
    if (whole == 0) return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return {};
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    auto v = reinterpret_cast<const unsigned char*>(iv.data());
    if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0)) return {};
    // With padding off, the update handles whole blocks and the final call adds nothing; the spare
    // 16 bytes in out only make room for that final write.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(whole + 16, '\0');
    int len = 0;
    int total = 0;
    // EVP lengths are ints; stream data is cut at 64 MiB long before that matters.
    if (!EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(whole)))
        return {};
    total = len;
    if (!EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len)) return {};
    total += len;
    out.resize(static_cast<size_t>(total));
    return out;
}

// The iterated hash runs at least this many rounds before its end test can stop it.
constexpr uint64_t kR6MinRounds = 64;

}  // namespace

std::string md5(std::string_view bytes) { return digest(EVP_md5(), bytes); }
std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::string sha384(std::string_view bytes) { return digest(EVP_sha384(), bytes); }
std::string sha512(std::string_view bytes) { return digest(EVP_sha512(), bytes); }

// Key bytes repeat cyclically over the 256 schedule steps. The keystream is then XORed over each
// byte, so the same call both encrypts and decrypts.
void rc4_crypt(std::string_view key, std::string& bytes) {
    if (key.empty()) return;
    std::array<uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    uint8_t b = 0;
    for (char& c : bytes) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        c = static_cast<char>(static_cast<uint8_t>(c) ^ s[static_cast<uint8_t>(s[a] + s[b])]);
    }
}

std::string xor_each_byte(std::string_view bytes, uint8_t b) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ b);
    return out;
}

// The first 16 bytes are the vector and the rest ciphertext. The last decrypted byte is taken as
// the pad length and removed when it is 1 to 16 and no longer than the output, without checking
// the other pad bytes: a plain text ending in 03 loses three bytes.
std::string aes_cbc_decrypt(std::string_view key, std::string_view bytes) {
    if (bytes.size() < 16 || !aes_cbc_cipher(key.size())) return {};
    std::string out = aes_cbc_decrypt_blocks(key, bytes.substr(0, 16), bytes.substr(16));
    if (out.empty()) return out;
    size_t pad = static_cast<uint8_t>(out.back());
    if (pad >= 1 && pad <= 16 && pad <= out.size()) out.resize(out.size() - pad);
    return out;
}

std::string aes_cbc_decrypt_blocks(std::string_view key, std::string_view iv, std::string_view bytes) {
    return aes_cbc_blocks(false, key, iv, bytes);
}

std::string aes_cbc_encrypt_blocks(std::string_view key, std::string_view iv, std::string_view bytes) {
    return aes_cbc_blocks(true, key, iv, bytes);
}

// Appends the low three bytes of the object number and both generation bytes, low byte first, plus
// "sAlT" for AES. It hashes the result with MD5 and keeps the file key's length plus 5 bytes, at
// most 16, so a 5-byte file key gives a 10-byte object key.
std::string pdf_object_key(std::string_view file_key, uint32_t number, uint16_t generation, bool aes) {
    std::string input(file_key);
    input.push_back(static_cast<char>(number & 0xFF));
    input.push_back(static_cast<char>((number >> 8) & 0xFF));
    input.push_back(static_cast<char>((number >> 16) & 0xFF));
    input.push_back(static_cast<char>(generation & 0xFF));
    input.push_back(static_cast<char>(generation >> 8));
    if (aes) input += "sAlT";
    std::string key = md5(input);
    key.resize(std::min<size_t>(file_key.size() + 5, 16));
    return key;
}

// Revision 5 is a single SHA-256 of the salt. Otherwise each round encrypts 64 copies of K with
// AES-128-CBC, keyed by K's first 16 bytes with K's next 16 as vector. The sum of the first 16
// output bytes modulo 3 then picks SHA-256, SHA-384 or SHA-512 for the next K.
std::string pdf_hash_r6(int revision, std::string_view salt) {
    std::string k = sha256(salt);
    if (revision == 5) return k;
    for (uint64_t round = 0;; ++round) {
        std::string k1;
        k1.reserve(k.size() * 64);
        for (int i = 0; i < 64; ++i) k1 += k;
        std::string e = aes_cbc_encrypt_blocks(std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), k1);
        if (e.size() < 16) return {};
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += static_cast<uint8_t>(e[i]);
        switch (sum % 3) {
            case 0: k = sha256(e); break;
            case 1: k = sha384(e); break;
            default: k = sha512(e); break;
        }
        // Rounds count from 0, so at least 64 run; after that the loop stops once the last
        // encrypted byte plus 31 is no more than the round index, so a last byte of 40 first
        // allows a stop at round 71.
        if (round + 1 >= kR6MinRounds && static_cast<uint64_t>(static_cast<uint8_t>(e.back())) + 31 <= round) break;
    }
    // A SHA-384 or SHA-512 result from the last round is cut to 32 bytes.
    k.resize(32);
    return k;
}

// Compares the hash of U's validation salt, bytes 32 to 39, with U's first 32 bytes. On a match,
// the hash of the key salt, bytes 40 to 47, decrypts the first 32 bytes of UE under a zero vector,
// and those become the file key.
std::optional<std::string> pdf_file_key_aes256(int revision, std::string_view u, std::string_view ue) {
    if (u.size() < 48) return std::nullopt;
    if (pdf_hash_r6(revision, u.substr(32, 8)) != u.substr(0, 32)) return std::nullopt;
    std::string intermediate = pdf_hash_r6(revision, u.substr(40, 8));
    if (ue.size() < 32) return std::nullopt;
    std::string key = aes_cbc_decrypt_blocks(intermediate, std::string(16, '\0'), ue.substr(0, 32));
    if (key.size() != 32) return std::nullopt;
    return key;
}

// Aesv3 decrypts with the file key itself; a method value outside the enum falls through and
// returns the bytes unchanged.
std::string decrypt_pdf_data(PdfCryptMethod method, std::string_view file_key, uint32_t number, uint16_t generation,
                             std::string_view bytes) {
    switch (method) {
        case PdfCryptMethod::None: return std::string(bytes);
        case PdfCryptMethod::Rc4: {
            std::string out(bytes);
            rc4_crypt(pdf_object_key(file_key, number, generation, false), out);
            return out;
        }
        case PdfCryptMethod::Aesv2: return aes_cbc_decrypt(pdf_object_key(file_key, number, generation, true), bytes);
        case PdfCryptMethod::Aesv3: return aes_cbc_decrypt(file_key, bytes);
    }
    return std::string(bytes);
}

}  // namespace brisklet::pdf
