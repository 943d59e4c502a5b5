#pragma once
// Minisign signatures (Ed25519), checked with libsodium. A key file is a comment line and a
// base64 line of "Ed" + 8-byte key id + 32-byte key; a signature file is an untrusted comment,
// base64 of algorithm ("Ed" plain, "ED" over the BLAKE2b-512 hash) + key id + 64-byte
// signature, a trusted comment, and base64 of the 64-byte signature over signature + trusted
// comment. Both travel base64-encoded as whole files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vardel::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

Result<PublicKey> parse_public_key(std::string_view encoded_file);

// Ok only when the signature is by `key` over `data` and its trusted comment is signed too.
Result<void> verify_signature(const PublicKey& key, std::string_view data,
                              std::string_view encoded_signature_file);

}  // namespace vardel::update
