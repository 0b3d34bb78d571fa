// sha256_text.h: the SHA-256 of bytes as 64 lower-case hexadecimal digits, computed by OpenSSL
// itself, so that a test's expected digest never comes from the code under test.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

inline std::string sha256_text(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}
