/*
 * Tests the cryptography used to read encrypted PDFs: MD5 and the SHA-2 digests, RC4, AES-CBC with
 * lenient removal of padding, the per-object key, the decrypt_pdf_data dispatch on crypt method,
 * and the AES-256 file key taken from the U and UE entries. hex and unhex let expected bytes be
 * written as text, so a mismatch prints readably. Most cases are fixed known answers. The rest are
 * round trips through matching encrypt and decrypt calls.
 */
#include "core/pdf/crypt.h"

#include <gtest/gtest.h>

namespace brisklet::pdf {
namespace {

// Two lowercase digits per byte, high nibble first. The cast to uint8_t keeps bytes above 0x7F
// from indexing with a negative value.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[static_cast<uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<uint8_t>(c) & 15]);
    }
    return out;
}

// Reads two hex digits at a time; an odd trailing digit is ignored, and std::stoi throws on a
// non-hex pair. It is used only on the well-formed literals below.
std::string unhex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(PdfCrypt, DigestKnownAnswers) {
    EXPECT_EQ(hex(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha384("abc")),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(hex(sha512("abc")),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(PdfCrypt, Rc4KnownAnswers) {
    struct Case {
        std::string_view key, plain, cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        std::string data(c.plain);
        rc4_crypt(c.key, data);
        EXPECT_EQ(hex(data), c.cipher) << c.key;
        // RC4 is symmetric: applying it again with the same key restores the plain text.
        rc4_crypt(c.key, data);
        EXPECT_EQ(data, c.plain);
    }
    std::string untouched = "same";
    rc4_crypt("", untouched);
    EXPECT_EQ(untouched, "same");
}

TEST(PdfCrypt, AesCbcKnownAnswers) {
    // NIST SP 800-38A, F.2.1 and F.2.5 (first two blocks).
    const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    struct Case {
        std::string_view key, cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    for (const auto& c : cases) {
        std::string key = unhex(c.key);
        // aes_cbc_encrypt_blocks adds no padding: 32 bytes in give 32 bytes out, matching the 64
        // hex digits.
        EXPECT_EQ(hex(aes_cbc_encrypt_blocks(key, iv, plain)), c.cipher);
        // The last plain byte is 0x51, above 16, so nothing is taken as padding.
        EXPECT_EQ(aes_cbc_decrypt(key, iv + unhex(c.cipher)), plain);
    }
}

TEST(PdfCrypt, AesPaddingIsRemovedLeniently) {
    const std::string key(16, 'k');
    const std::string iv(16, 'v');
    // Encrypts without padding and then decrypts with the IV in front. Whatever is stripped
    // therefore comes only from how decryption reads the last byte.
    auto round_trip = [&](const std::string& plain) { return aes_cbc_decrypt(key, iv + aes_cbc_encrypt_blocks(key, iv, plain)); };

    // The last byte is 0x0b, that is 11, so 11 bytes are removed and "hello" remains.
    EXPECT_EQ(round_trip(std::string("hello") + std::string(11, '\x0b')), "hello");
    // A full block of 0x10 removes all 16 bytes.
    EXPECT_EQ(round_trip(std::string(16, '\x10')), "");
    std::string ends_in_zero = std::string(15, 'a') + '\0';
    // A last byte of 0, or one above 16, is not a padding count, so nothing is removed.
    EXPECT_EQ(round_trip(ends_in_zero), ends_in_zero);
    std::string ends_above_16 = std::string(15, 'a') + '\x11';
    EXPECT_EQ(round_trip(ends_above_16), ends_above_16);
    // Only the count is read, not the padding bytes themselves.
    EXPECT_EQ(round_trip(std::string(14, 'a') + "x\x02"), std::string(14, 'a'));

    // Input that holds no whole block after the IV decrypts to nothing, as does a key that is not
    // a valid AES length.
    EXPECT_EQ(aes_cbc_decrypt(key, iv), "");                   // the vector alone
    EXPECT_EQ(aes_cbc_decrypt(key, "short"), "");
    EXPECT_EQ(aes_cbc_decrypt(std::string(15, 'k'), iv + iv), "");  // bad key length
    // A trailing partial block is ignored.
    EXPECT_EQ(aes_cbc_decrypt(key, iv + aes_cbc_encrypt_blocks(key, iv, std::string(16, 'z')) + "abc"),
              std::string(16, 'z'));
}

TEST(PdfCrypt, ObjectKeysAndDecryption) {
    // The per-object key is MD5 of key, number and generation (and "sAlT" for AES), cut to n + 5.
    EXPECT_EQ(pdf_object_key(std::string(5, 'k'), 7, 0, false).size(), 10u);
    EXPECT_EQ(pdf_object_key(std::string(16, 'k'), 7, 0, false).size(), 16u);
    // The hashed input is the key, then the object number as three little-endian bytes, then the
    // generation as two.
    EXPECT_EQ(pdf_object_key("kkkkk", 7, 0, false), md5(std::string("kkkkk") + std::string("\x07\x00\x00\x00\x00", 5)).substr(0, 10));
    EXPECT_NE(pdf_object_key("kkkkk", 7, 0, true), pdf_object_key("kkkkk", 7, 0, false));
    EXPECT_NE(pdf_object_key("kkkkk", 7, 1, false), pdf_object_key("kkkkk", 7, 0, false));
    EXPECT_NE(pdf_object_key("kkkkk", 0x01000007, 0, false), pdf_object_key("kkkkk", 8, 0, false));

    const std::string file_key(16, 'f');
    std::string plain = "BT (secret) Tj ET";
    std::string rc4 = plain;
    rc4_crypt(pdf_object_key(file_key, 4, 0, false), rc4);
    // decrypt_pdf_data derives the same object key from the number and generation, so it undoes
    // the RC4 applied above.
    EXPECT_EQ(decrypt_pdf_data(PdfCryptMethod::Rc4, file_key, 4, 0, rc4), plain);
    EXPECT_EQ(decrypt_pdf_data(PdfCryptMethod::None, file_key, 4, 0, plain), plain);
    // A wrong key gives other bytes, never a failure.
    EXPECT_NE(decrypt_pdf_data(PdfCryptMethod::Rc4, std::string(16, 'x'), 4, 0, rc4), plain);
    // Keys and data of wrong sizes must not abort: AESV3 with no key bytes, and AESV2 with a
    // 32-byte key and 3 bytes of data.
    EXPECT_NO_FATAL_FAILURE((void)decrypt_pdf_data(PdfCryptMethod::Aesv3, "", 4, 0, rc4));
    EXPECT_NO_FATAL_FAILURE((void)decrypt_pdf_data(PdfCryptMethod::Aesv2, std::string(32, 'x'), 4, 0, "abc"));
    // Each byte is XORed with 3: 0x01 gives 0x02, and 0x02 gives 0x01.
    EXPECT_EQ(xor_each_byte("\x01\x02", 3), "\x02\x01");
}

TEST(PdfCrypt, Aes256FileKeyNeedsTheEmptyPasswordToVerify) {
    // U = hash(validation salt) + validation salt + key salt; UE = the file key under hash(key salt).
    for (int revision : {5, 6}) {
        const std::string validation_salt = "saltsalt";
        const std::string key_salt = "keysalt!";
        const std::string file_key(32, 'F');
        // U is 48 bytes: a 32-byte hash of the validation salt, then the 8-byte validation salt,
        // then the 8-byte key salt.
        std::string u = pdf_hash_r6(revision, validation_salt) + validation_salt + key_salt;
        // UE holds the 32-byte file key encrypted under the hash of the key salt.
        std::string ue = aes_cbc_encrypt_blocks(pdf_hash_r6(revision, key_salt), std::string(16, '\0'), file_key);
        auto key = pdf_file_key_aes256(revision, u, ue);
        ASSERT_TRUE(key) << revision;
        EXPECT_EQ(*key, file_key);

        std::string wrong = u;
        // Flipping one bit of the stored hash makes verification fail, so no key is returned.
        wrong[0] ^= 1;
        EXPECT_FALSE(pdf_file_key_aes256(revision, wrong, ue));
        // U shorter than 48 bytes, or UE shorter than 32, is refused.
        EXPECT_FALSE(pdf_file_key_aes256(revision, u.substr(0, 47), ue));
        EXPECT_FALSE(pdf_file_key_aes256(revision, u, ue.substr(0, 31)));
    }
    // Revision 5 is plain SHA-256 of its input. Revision 6 gives different bytes of the same
    // 32-byte length.
    EXPECT_EQ(pdf_hash_r6(5, "saltsalt"), sha256("saltsalt"));
    EXPECT_NE(pdf_hash_r6(6, "saltsalt"), sha256("saltsalt"));
    EXPECT_EQ(pdf_hash_r6(6, "saltsalt").size(), 32u);
}

}  // namespace
}  // namespace brisklet::pdf
