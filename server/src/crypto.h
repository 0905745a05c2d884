// The server's use of libsodium: random codes, password hashes (argon2id), token digests,
// constant-time comparison, SHA-256, Ed25519 release signatures and base64.
#pragma once

#include "lib/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::server::crypto {

// Initialises libsodium once; false when it cannot (the server then refuses to start).
bool init();

// Letters and digits that cannot be mistaken for each other when read aloud or off a screen
// (no 0/o, 1/l/i).
inline constexpr std::string_view kUnambiguous = "23456789abcdefghjkmnpqrstuvwxyz";

// A random text of n characters from alphabet (uniform).
std::string random_code(std::size_t n, std::string_view alphabet = kUnambiguous);
// A random decimal number with exactly `digits` digits (no leading zero).
std::string random_digits(int digits);
// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token();

// argon2id hash in libsodium's string form (interactive limits). Slow by design: call it on
// the blocking pool, never on the network thread.
Result<std::string> hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);

// Digest used to store tokens and invitation codes: BLAKE2b-256, hexadecimal.
std::string digest(std::string_view secret);

// Compares two texts without an early exit on the first difference.
bool equal_ct(std::string_view a, std::string_view b);

std::string sha256_hex(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

struct SignKeyPair {
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes
};
SignKeyPair sign_keypair();
// Detached Ed25519 signature (64 bytes) of message with the 64-byte secret key.
Result<std::string> sign_detached(std::string_view message, std::string_view secret_key);
bool verify_detached(std::string_view signature, std::string_view message,
                     std::string_view public_key);

}  // namespace zarvo::server::crypto
