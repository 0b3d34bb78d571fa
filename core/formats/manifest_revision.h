// manifest_revision.h: the revision digest every manifest from the maker's servers carries, and
// the canonical compact JSON it is computed over. What a manifest holds is its reader's concern.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

// Compact, members in stored order, whole numbers only; "/" and every character outside
// U+0020..U+007F that has no short escape is written escaped (\u with lower-case digits, UTF-16
// units). Appends to `out`. Error: "Манифест содержит нецелое число" for a floating-point number.
Result<void> write_canonical_json(const nlohmann::ordered_json& value, std::string& out);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Reads `bytes` as one JSON object (no member twice, at most 127 levels deep), takes its
// "revision" out, the last member moving into its place, and checks it against the digest of
// the canonical text of the rest. Answers the object without "revision". Errors:
// "Манифест повреждён", "Манифест содержит нецелое число",
// "Контрольная сумма манифеста не совпала".
Result<nlohmann::ordered_json> verify_manifest_revision(std::string_view bytes);
