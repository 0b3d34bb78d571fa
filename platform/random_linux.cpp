/*
 * Draws random bytes with getrandom until the caller's buffer is full, and turns sixteen of them
 * into UUID text.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

void fill_random_bytes(unsigned char* buffer, std::size_t size) {
  // getrandom blocks only until the pool is first seeded, and fails for nothing but a signal.
  std::size_t filled = 0;
  // A call may deliver fewer bytes than asked for, so only a positive count moves the position and
  // the rest is asked for again.
  while (filled < size) {
    const ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

std::string uuid_v4() {
  unsigned char bytes[16];
  fill_random_bytes(bytes, sizeof bytes);
  // The high four bits become the version and the low four stay random: 0xab becomes 0x4b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become the variant, 10 in binary: 0xff becomes 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 digits, four hyphens and the closing NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}
