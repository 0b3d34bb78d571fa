// random.h: bytes from the kernel's cryptographic generator, and the identifiers made of them.
#pragma once

#include <cstddef>
#include <string>

void fill_random_bytes(unsigned char* buffer, std::size_t size);

// A version-4 UUID, hyphenated, lower-case hexadecimal.
std::string uuid_v4();
