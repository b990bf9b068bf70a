// Checks an update package against its detached signature and the configured public key.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "support/result.h"
#include "updater/update_error.h"

namespace till::updater {

// The name of the bundler that writes the signature files, as the error for an undecodable
// signature names it.
inline constexpr std::string_view bundler_name = "tillshell";

// Both texts are the base64 form of the whole signature file and of the whole public-key file.
// Signatures of the bytes themselves ("Ed") and of their BLAKE2b-512 digest ("ED") are accepted.
Status<UpdateError> verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature,
                                            std::string_view pubkey);

}  // namespace till::updater
