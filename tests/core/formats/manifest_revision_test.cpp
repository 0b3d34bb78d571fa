/*
 * A manifest carries its own SHA-256 in the member "revision", and these tests fix how that digest
 * is checked. Verification parses the text, takes "revision" out, writes the rest in a canonical
 * JSON form and compares the hash of that form with the stored digest. Success returns the object
 * without "revision". Failure returns one of three messages: damaged, holding a number that is no
 * integer, or digest mismatch. The hash and the canonical writer are tested first because the
 * signed manifests below depend on both.
 */
#include "core/formats/manifest_revision.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// `before` + "revision" + `after`, with the digest of `canonical` as the revision.
std::string signed_manifest(const std::string& before, const std::string& canonical,
                            const std::string& after = "") {
  // The digest covers only `canonical`, which is not derived from the other two arguments, so a
  // test can sign something other than what the manifest says. Callers supply the commas: `before`
  // ends with one and `after` begins with one when they are not empty.
  return "{" + before + "\"revision\":\"" + sha256_hex(canonical) + "\"" + after + "}";
}

}  // namespace

TEST(Sha256Hex, IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WriteCanonicalJson, EscapesAsThePublisherDoes) {
  const struct {
    const char* name;
    std::string json;
    std::string canonical;
  } kCases[] = {
      {"compact, order kept", R"({ "b" : [1, true, null], "a" : {} })", R"({"b":[1,true,null],"a":{}})"},
      {"solidus", R"({"u":"https://x/y"})", R"({"u":"https:\/\/x\/y"})"},
      {"cyrillic and latin", "{\"t\":\"\xD0\x96\xC3\xA9\"}", R"({"t":"\u0416\u00e9"})"},
      {"above U+FFFF", "{\"t\":\"\xF0\x9F\x98\x80\"}", R"({"t":"\ud83d\ude00"})"},
      {"U+007F as itself", "{\"t\":\"\x7F\"}", "{\"t\":\"\x7F\"}"},
      {"short escapes", R"({"t":"\b\t\n\f\r\"\\"})", R"({"t":"\b\t\n\f\r\"\\"})"},
      {"other controls", R"({"t":"\u000b\u0000"})", R"({"t":"\u000b\u0000"})"},
      {"member names too", R"({"a/\u0416":0})", R"({"a\/\u0416":0})"},
      {"integers", R"([0,-1,18446744073709551615,-9223372036854775808])",
       R"([0,-1,18446744073709551615,-9223372036854775808])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // A new `out` for each case keeps the text of one case out of the comparison of the next.
    ASSERT_TRUE(write_canonical_json(Json::parse(c.json), out));
    EXPECT_EQ(out, c.canonical);
  }
}

// Member order is part of what is hashed, and taking "revision" out does not simply close the gap:
// the last member fills it. From revision, a, b the object becomes b, a; from a, revision, b it
// becomes a, b; when revision is last nothing moves. The returned object keeps this same order.
TEST(VerifyManifestRevision, HashesTheObjectWithTheLastMemberMovedIntoThePlaceOfRevision) {
  const struct {
    const char* name;
    std::string manifest;
    std::string rest;
  } kCases[] = {
      {"revision first", signed_manifest("", R"({"b":2,"a":1})", R"(,"a":1,"b":2)"),
       R"({"b":2,"a":1})"},
      {"revision between", signed_manifest(R"("a":1,)", R"({"a":1,"b":2})", R"(,"b":2)"),
       R"({"a":1,"b":2})"},
      {"revision last", signed_manifest(R"("a":1,"b":2,)", R"({"a":1,"b":2})"),
       R"({"a":1,"b":2})"},
      {"revision alone", signed_manifest("", "{}"), "{}"},
      {"white space around", " \t\r\n" + signed_manifest("", "{}") + "\n ", "{}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto object = verify_manifest_revision(c.manifest);
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->dump(), c.rest);
  }

  // The digest is taken over x\/y while the manifest spells x/y, so a match shows that the
  // canonical form is hashed and not the received bytes. The stored digits are compared without
  // regard to letter case.
  std::string digest = sha256_hex(R"({"a":"x\/y"})");
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_manifest_revision(R"({"a":"x/y","revision":")" + digest + "\"}"))
      << "upper-case digits match";
}

TEST(VerifyManifestRevision, RefusesWhatThePublisherDidNotSign) {
  // This is the digest of a single "a". In the "duplicate member" case a parser that kept one of
  // the two would arrive at exactly this digest, so the refusal cannot rest on the hash and must
  // come from noticing the duplicate.
  const std::string digest = sha256_hex(R"({"a":1})");
  // The object itself counts as one level: 126 arrays inside it make 127 levels, which are
  // accepted, and 127 arrays make 128, which are refused.
  const std::string nested_deep = std::string(126, '[') + std::string(126, ']');
  const std::string nested_over = std::string(127, '[') + std::string(127, ']');
  const struct {
    const char* name;
    std::string manifest;
    std::string error;
  } kCases[] = {
      {"changed byte", R"({"a":2,"revision":")" + digest + "\"}",
       "Контрольная сумма манифеста не совпала"},
      {"extra member", R"({"a":1,"b":1,"revision":")" + digest + "\"}",
       "Контрольная сумма манифеста не совпала"},
      {"members reordered", signed_manifest(R"("a":1,"b":2,)", R"({"b":2,"a":1})"),
       "Контрольная сумма манифеста не совпала"},
      {"duplicate member", R"({"a":1,"a":1,"revision":")" + digest + "\"}", "Манифест повреждён"},
      {"duplicate nested member", signed_manifest(R"("o":{"x":1,"x":1},)", R"({"o":{"x":1}})"),
       "Манифест повреждён"},
      {"duplicate revision", R"({"a":1,"revision":")" + digest + R"(","revision":")" + digest +
                                 "\"}",
       "Манифест повреждён"},
      {"lone high surrogate", signed_manifest(R"("t":"\ud800",)", "{}"), "Манифест повреждён"},
      {"lone low surrogate", signed_manifest(R"("t":"\udc00x",)", "{}"), "Манифест повреждён"},
      {"not UTF-8", signed_manifest("\"t\":\"\xC3\",", "{}"), "Манифест повреждён"},
      {"byte order mark", "\xEF\xBB\xBF" + signed_manifest("", "{}"), "Манифест повреждён"},
      {"second value", signed_manifest("", "{}") + "{}", "Манифест повреждён"},
      {"trailing text", signed_manifest("", "{}") + "x", "Манифест повреждён"},
      {"not an object", "[\"" + digest + "\"]", "Манифест повреждён"},
      {"no revision", R"({"a":1})", "Манифест повреждён"},
      {"63 digits", R"({"revision":")" + digest.substr(1) + "\"}", "Манифест повреждён"},
      {"65 digits", R"({"revision":")" + digest + "0\"}", "Манифест повреждён"},
      {"not hex", R"({"revision":")" + digest.substr(1) + "g\"}", "Манифест повреждён"},
      {"revision a number", R"({"revision":1})", "Манифест повреждён"},
      {"126 levels below the object", signed_manifest(R"("d":)" + nested_deep + ",",
                                                      R"({"d":)" + nested_deep + "}"),
       ""},
      {"128 levels", signed_manifest(R"("d":)" + nested_over + ",", "{}"), "Манифест повреждён"},
      {"fraction", signed_manifest(R"("n":1.0,)", "{}"), "Манифест содержит нецелое число"},
      {"exponent in an array", signed_manifest(R"("n":[1e2],)", "{}"),
       "Манифест содержит нецелое число"},
      {"minus zero nested", signed_manifest(R"("o":{"n":-0},)", "{}"),
       "Манифест содержит нецелое число"},
      {"above 64 bits", signed_manifest(R"("n":18446744073709551616,)", "{}"),
       "Манифест содержит нецелое число"},
      {"minus zero text is no number", signed_manifest(R"("t":"-0",)", R"({"t":"-0"})"), ""},
  };
  // Many refused cases are signed with the digest of "{}", which would not match anyway. Expecting
  // the message about damage or a non-integer number, and not the mismatch, shows that those
  // checks come before the digests are compared.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto object = verify_manifest_revision(c.manifest);
    // An empty error marks the cases that must pass, placed here beside the refused ones they
    // border on.
    if (c.error.empty()) {
      EXPECT_TRUE(object) << object.error().message;
    } else {
      ASSERT_FALSE(object);
      EXPECT_EQ(object.error().message, c.error);
    }
  }
}
