#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Byte strings here are std::string holding raw bytes.
namespace brisklet::pdf {

enum class PdfCryptMethod : uint8_t { None, Rc4, Aesv2, Aesv3 };

std::string md5(std::string_view bytes);
std::string sha256(std::string_view bytes);
std::string sha384(std::string_view bytes);
std::string sha512(std::string_view bytes);

// RC4 keystream XORed over the bytes in place; an empty key leaves them unchanged.
void rc4_crypt(std::string_view key, std::string& bytes);
std::string xor_each_byte(std::string_view bytes, uint8_t b);

// AES-CBC with the vector in the first 16 bytes and lenient padding removal; empty on a short
// input or a key that is neither 16 nor 32 bytes.
std::string aes_cbc_decrypt(std::string_view key, std::string_view bytes);
// Whole blocks only, no padding; empty on a bad key or vector length.
std::string aes_cbc_decrypt_blocks(std::string_view key, std::string_view iv, std::string_view bytes);
std::string aes_cbc_encrypt_blocks(std::string_view key, std::string_view iv, std::string_view bytes);

std::string pdf_object_key(std::string_view file_key, uint32_t number, uint16_t generation, bool aes);
// The hash of the empty password with an 8-byte salt (revision 5: SHA-256; 6: the iterated hash).
std::string pdf_hash_r6(int revision, std::string_view salt);
// The AES-256 file key for the empty user password, or nothing when that password does not open.
std::optional<std::string> pdf_file_key_aes256(int revision, std::string_view u, std::string_view ue);

std::string decrypt_pdf_data(PdfCryptMethod method, std::string_view file_key, uint32_t number, uint16_t generation,
                             std::string_view bytes);

}  // namespace brisklet::pdf
