/*
 * Finds an embedded file by its exact key, trying the entries in order, and decompresses it into a
 * new buffer. An unknown key, a decoder that cannot be created and data that does not decode all
 * give an empty optional.
 */
#include <brotli/decode.h>

#include "capabilities/app_context.h"

namespace till::capabilities {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.key != key) continue;
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = entry.compressed.size();
    const std::uint8_t* next_in = entry.compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is supplied at once, so a request for more input means truncated data; it
    // ends the loop and counts as failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t chunk[4096];
      std::size_t available_out = sizeof chunk;
      std::uint8_t* next_out = chunk;
      result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), chunk, next_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // A stored entry that does not decode is a broken build, not a file to serve.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace till::capabilities
