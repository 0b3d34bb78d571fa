// base64.h: Base64 text of bytes, as the page's data URLs and the stored secrets carry it.
#pragma once

#include <string>
#include <string_view>

// Standard alphabet, "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);
