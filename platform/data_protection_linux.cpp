/*
 * Turns short texts into marked, sealed strings and back, with the key read from its file on each
 * call that needs it. Protecting goes through read_or_make_key, then seal, then Base64;
 * unprotecting undoes this in reverse but only reads the key and does not make one. The sealed
 * bytes are laid out as nonce, cipher text, tag, and seal and open_sealed must agree on that.
 * Refusals come back as an empty optional that does not say why.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/base64.h"
#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "orvanix-protected:v1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Bounds the plain text, and through it the sizes cast to int for OpenSSL.
constexpr std::size_t kTextLimit = 65536;

using Key = std::array<unsigned char, 32>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Only a regular file of exactly a key's size, never through a link, is taken for the key.
std::optional<Key> read_key(const fs::path& key_file) {
  // O_NONBLOCK keeps open from waiting on a FIFO put at this path; the checks then run on the open
  // descriptor, so they speak of the same file that is read.
  const FileDescriptor file(
      ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) != Key().size()) {
    return std::nullopt;
  }
  Key key;
  if (::read(file.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    return std::nullopt;
  }
  return key;
}

// The key appears whole or not at all: it is written under a name of its own and linked into
// place, and of two processes making one at once the first link wins and both use that key.
std::optional<Key> read_or_make_key(const fs::path& key_file) {
  if (auto key = read_key(key_file)) return key;
  if (key_file.empty()) return std::nullopt;
  if (const std::error_code refused = create_private_folder(key_file.parent_path())) {
    return std::nullopt;
  }
  Key key;
  fill_random_bytes(key.data(), key.size());
  const fs::path fresh = key_file.parent_path() / (key_file.filename().string() + "." + uuid_v4());
  FileDescriptor file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
  if (!file) return std::nullopt;
  const bool written = ::write(file.get(), key.data(), key.size()) ==
                           static_cast<ssize_t>(key.size()) &&
                       ::fsync(file.get()) == 0 && file.close();
  // link fails when the name is taken, where a rename would replace a key that texts are already
  // sealed under. For the same reason a file of the wrong size is not overwritten: the link fails
  // and the last read refuses it.
  if (written) (void)::link(fresh.c_str(), key_file.c_str());
  ::unlink(fresh.c_str());
  // Read again instead of returning the bytes made above, since another process's key may be the
  // one in place.
  return read_key(key_file);
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(bytes_of(bytes), bytes_of(text), static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  // The decoder counts the padding as bytes.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Eight characters ending in "==" decode to 6 bytes, 2 of them padding, so 4 remain.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::optional<std::string> seal(const Key& key, std::string_view plain) {
  // Cipher text is as long as the plain text in GCM: 5 bytes make 33 in all, with the cipher text
  // at 12 and the tag at 17.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = bytes_of(sealed);
  // GCM breaks down if a nonce repeats under one key, so each sealing draws its own.
  fill_random_bytes(nonce, kNonceSize);
  const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int final_length = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nonce + kNonceSize, &length, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), nonce + kNonceSize + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          nonce + kNonceSize + plain.size()) != 1) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::string> open_sealed(const Key& key, std::string_view sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t plain_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(plain_size, '\0');
  // OpenSSL's control call takes a mutable pointer, so the tag is copied out.
  std::string tag(sealed.substr(kNonceSize + plain_size));
  const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int final_length = 0;
  // The tag is checked by the final step: a text changed by one bit, or sealed under another
  // key, never comes back.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                         bytes_of(sealed)) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(sealed) + kNonceSize,
                        static_cast<int>(plain_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + length, &final_length) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

fs::path user_protection_key_file(const fs::path& config_dir) {
  if (config_dir.empty()) return {};
  return config_dir / "orvanix" / "protection.key";
}

std::optional<std::string> protect_text(const fs::path& key_file, std::string_view plain) {
  if (plain.empty()) return std::string();
  if (plain.size() > kTextLimit) return std::nullopt;
  const auto key = read_or_make_key(key_file);
  if (!key) return std::nullopt;
  const auto sealed = seal(*key, plain);
  if (!sealed) return std::nullopt;
  return std::string(kMarker) + encode_base64(*sealed);
}

std::optional<std::string> unprotect_text(const fs::path& key_file, std::string_view stored) {
  if (!stored.starts_with(kMarker)) return std::string(stored);
  stored.remove_prefix(kMarker.size());
  // Base64 makes 4 characters of 3 bytes, so the largest sealed text, 65536 + 28 bytes, needs
  // 87420 characters and fits under this bound.
  if (stored.size() > 2 * kTextLimit) return std::nullopt;
  const auto sealed = decode_base64(stored);
  if (!sealed) return std::nullopt;
  // A newly made key could not open an old text, so a missing one is a refusal here.
  const auto key = read_key(key_file);
  if (!key) return std::nullopt;
  return open_sealed(*key, *sealed);
}
