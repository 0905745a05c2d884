/*
 * Wraps libsodium behind functions that take and return strings, so that callers handle no raw
 * buffers or library constants. Keys and signatures travel as raw bytes and are turned into base64
 * by the caller, while tokens and digests come out as lowercase hex. init must succeed before the
 * other functions are used.
 */
#include "crypto.h"

#include <sodium.h>

#include <fmt/format.h>

#include <vector>

namespace zarvo::server::crypto {

// sodium_init returns 1 when the library is already initialised, so calling this again also
// succeeds.
bool init() { return sodium_init() >= 0; }

// randombytes_uniform picks each index without the bias a plain modulo would bring. The alphabet
// must hold at least one character.
std::string random_code(std::size_t n, std::string_view alphabet) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  }
  return out;
}

std::string random_digits(int digits) {
  std::string out;
  // The first digit is 1 to 9, so the number keeps its full width when read as an integer. A count
  // below 1 still gives one digit.
  out += static_cast<char>('1' + randombytes_uniform(9));
  for (int i = 1; i < digits; ++i) out += static_cast<char>('0' + randombytes_uniform(10));
  return out;
}

static std::string to_hex(const unsigned char* p, std::size_t n) {
  // sodium_bin2hex also writes a terminating NUL, which needs the extra byte and is removed again:
  // 32 bytes take a buffer of 65 and give 64 characters.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

std::string random_token() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return to_hex(b, sizeof b);
}

// The resulting text holds the salt and cost settings along with the hash, so verify_password
// needs nothing else. The same password gives a different text each time. The call is slow and
// memory-hungry by design.
Result<std::string> hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Error("密码哈希失败（内存不足）");
  }
  return std::string(out);
}

bool verify_password(std::string_view hash, std::string_view password) {
  // A stored hash has to fit in crypto_pwhash_STRBYTES with its NUL; an empty or longer one counts
  // as a mismatch.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::string h(hash);  // NUL-terminated copy
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

// Unkeyed and unsalted, so equal input gives equal output and a stored digest can be found again
// from the secret. Suited to long random secrets; passwords go through hash_password.
std::string digest(std::string_view secret) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  return to_hex(out, sizeof out);
}

bool equal_ct(std::string_view a, std::string_view b) {
  // Compare digests of equal length so that neither the content nor the length of the stored
  // secret leaks through timing.
  unsigned char da[32], db[32];
  crypto_generichash(da, sizeof da, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                     nullptr, 0);
  crypto_generichash(db, sizeof db, reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                     nullptr, 0);
  return sodium_memcmp(da, db, sizeof da) == 0;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(out, sizeof out);
}

std::string base64_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length libsodium reports includes a NUL: 32 bytes need 45, of which 44 are kept.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Decoded data is shorter than its text, so text.size() is always enough room; len then gives
  // the real size. Blanks and line breaks are skipped, and any other stray character makes
  // decoding fail.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error("base64 格式错误");
  }
  out.resize(len);
  return out;
}

SignKeyPair sign_keypair() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  SignKeyPair kp{std::string(reinterpret_cast<char*>(pk), sizeof pk),
                 std::string(reinterpret_cast<char*>(sk), sizeof sk)};
  // Clears the stack copy of the secret key; kp holds its own copy for the caller.
  sodium_memzero(sk, sizeof sk);
  return kp;
}

Result<std::string> sign_detached(std::string_view message, std::string_view secret_key) {
  // libsodium reads a fixed number of bytes from the pointer, so a shorter key would be read past
  // its end.
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES) {
    return Error(fmt::format("签名私钥长度应为 {} 字节", crypto_sign_SECRETKEYBYTES));
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(secret_key.data()));
  return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

bool verify_detached(std::string_view signature, std::string_view message,
                     std::string_view public_key) {
  // Wrong lengths count as a failed check, for the same reason as in sign_detached.
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature.data()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

}  // namespace zarvo::server::crypto
