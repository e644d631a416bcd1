// Runs the stream filters, predictors and decryption on raw bytes. The first byte chooses a
// filter chain and decoding parameters, the second the crypt method; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/pdf/crypt.h"
#include "core/pdf/document.h"
#include "core/pdf/filters.h"

namespace {

// Filter dictionaries chosen by the first byte modulo their twelve entries: single filters,
// predictor parameters, chains with a parameter per filter, a Crypt entry and an empty dictionary.
constexpr const char* kChains[] = {
    "<</Filter/FlateDecode>>",
    "<</Filter/LZWDecode>>",
    "<</Filter/LZWDecode/DecodeParms<</EarlyChange 0>>>>",
    "<</Filter/ASCII85Decode>>",
    "<</Filter/ASCIIHexDecode>>",
    "<</Filter/RunLengthDecode>>",
    "<</Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 4>>>>",
    "<</Filter/FlateDecode/DecodeParms<</Predictor 15/Colors 3/BitsPerComponent 8/Columns 7>>>>",
    "<</Filter[/ASCIIHexDecode/FlateDecode]/DecodeParms[null<</Predictor 11/Columns 5/Colors 2>>]>>",
    "<</Filter[/ASCII85Decode/LZWDecode/RunLengthDecode]>>",
    "<</Filter[/Crypt/FlateDecode]>>",
    "<<>>",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // For example data[0] = 13 gives 13 % 12 = 1, the plain LZWDecode chain.
    std::string_view chain = kChains[data[0] % (sizeof(kChains) / sizeof(kChains[0]))];
    std::string_view raw(reinterpret_cast<const char*>(data + 2), size - 2);

    // The second byte does several jobs: its low two bits pick the method, its top bit the key
    // length, and the key is that byte repeated. With data[1] = 0xC5, method 1 gets a 32-byte key,
    // and since bit 0x40 is set the decrypted bytes are what gets decoded.
    auto method = static_cast<brisklet::pdf::PdfCryptMethod>(data[1] % 4);
    std::string key(data[1] & 0x80 ? 32 : 16, static_cast<char>(data[1]));
    std::string plain = brisklet::pdf::decrypt_pdf_data(method, key, data[1], 0, raw);

    brisklet::pdf::PdfDocument doc("");
    auto dict = brisklet::pdf::parse_pdf_object_at(chain, 0);
    // The chain text is constant, so a failure to parse it as a dictionary means the object parser
    // broke on known-good input.
    if (!dict || !dict->dict()) std::abort();
    auto decoded = brisklet::pdf::decode_pdf_stream(doc, *dict->dict(), data[1] & 0x40 ? plain : std::string(raw));
    // Whatever the chain, decoded output may not exceed kPdfStreamLimit.
    if (decoded && decoded->size() > brisklet::pdf::kPdfStreamLimit) std::abort();
    return 0;
}
