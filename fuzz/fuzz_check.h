// fuzz_check.h: what the fuzz targets share: the input cut into text fields, and the check that
// ends the run, so the fuzzer keeps the input, when a property of the code under test breaks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The first `Count - 1` fields each end at a NUL byte; the last field takes the rest, NULs and
// all. Fields the input is too short for are empty.
template <std::size_t Count>
std::array<std::string_view, Count> input_fields(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::array<std::string_view, Count> fields;
  for (std::size_t i = 0; i + 1 < Count; ++i) {
    const std::size_t end = rest.find('\0');
    fields[i] = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  fields[Count - 1] = rest;
  return fields;
}

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}
