/*
 * Runs the manifest fetchers against a local file server and checks which documents they accept,
 * which error text a refusal carries and which path they request. A test builds JSON with the
 * helpers, passes it through publish to add a matching revision, and keeps a Served alive while
 * the fetch runs. Because the revision matches, a refusal in the rule tables comes from the rule
 * under test and not from the checksum; the checksum cases edit the text after publishing. The
 * last tests cover HTTP statuses, the error texts that count as transient and the choice of
 * origin.
 */
#include "core/releases/release_manifests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "tests/peers/file_server_peer.h"

namespace {

using Json = nlohmann::ordered_json;

// Many different broken rules share this text, so a test cannot tell from it which rule refused.
// That is why a refused case should differ from a valid manifest in one point.
const std::string kInvalid = "Некорректный манифест обновлений";
// Has the shape of a SHA-256 digest, 64 hex digits, which is enough for the archive field. Some
// cases below also use it as a revision that cannot match the text.
const std::string kDigest(64, 'a');

// The manifest's text with its revision as the publisher computes it, appended last.
std::string publish(Json manifest) {
  // The digest is taken before the revision is added, so it covers the rest of the manifest but
  // not itself. The parameter is a copy, so the caller's JSON stays without a revision. A fatal
  // ASSERT is not possible here because the function returns a value.
  std::string canonical;
  EXPECT_TRUE(write_canonical_json(manifest, canonical));
  manifest["revision"] = sha256_hex(canonical);
  // The dump is compact and keeps insertion order, so the text starts with {"schema_version" when
  // the caller put that member first. The edits by position in the checksum test depend on this.
  return manifest.dump();
}

// A release that passes the rules. The url is built from the same code and version, so a case that
// passes a bad code such as "Stable" still has a url that agrees with it.
Json client_release(const std::string& code, const std::string& version = "1.2.0") {
  return {{"code", code},
          {"version", version},
          {"sha256", kDigest},
          {"size_bytes", 10},
          {"url", "/downloads/client/" + code + "/" + version + "/client.zip"},
          {"files", Json::array({{{"path", "hl.exe"}, {"size", 10}}})}};
}

// An empty vector still becomes an empty JSON array, which the "no release" case relies on to be
// accepted.
Json client_manifest(const std::vector<Json>& releases) {
  return {{"schema_version", 1}, {"data", Json(releases)}};
}

// A flat record without a data array. Version, file name and url have to agree with each other, so
// a test that changes one of them alone makes the manifest invalid.
Json launcher_manifest() {
  return {{"schema_version", 1},          {"version", "1.6.0"},
          {"sha256", kDigest},            {"size_bytes", 5},
          {"filename", "Orvanix.exe"},    {"url", "/downloads/launcher/1.6.0/Orvanix.exe"},
          {"notes", nullptr}};
}

// Owns the running server. The object has to stay in scope until the fetch returns, because the
// origin points at a server that goes away with it.
struct Served {
  FileServerPeer peer;
  explicit Served(std::string body) : peer(FileServerBehaviour{std::move(body)}) {}
  std::string origin() const { return peer.url(""); }
};

}  // namespace

TEST(FetchClientManifest, ReadsTheCheckedReleasesInManifestOrder) {
  Json beta = client_release("beta-2", "1.3.0-rc.1");
  beta["fallback_url"] = "https://mirror.example/client.zip";
  beta["notes"] = "Новое";
  // An unknown member is covered by the revision but does not make the release invalid.
  beta["extra"] = {{"ignored", true}};
  // The same kind of release written as values by position, with its file as a path and size pair.
  // Both forms may stand in one list.
  Json array_form = Json::array({"stable", "1.2.0", kDigest, 10,
                                 "/downloads/client/stable/1.2.0/client.zip", nullptr, nullptr,
                                 Json::array({Json::array({"hl.exe", 10})})});
  Served server(publish(client_manifest({beta, array_form})));

  const auto releases = fetch_client_manifest(server.origin());
  // The streamed error is evaluated only if the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(releases) << releases.error().message;
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].code, "beta-2");
  EXPECT_EQ((*releases)[0].fallback_url, "https://mirror.example/client.zip");
  EXPECT_EQ((*releases)[0].notes, "Новое");
  EXPECT_EQ((*releases)[1].code, "stable");
  ASSERT_EQ((*releases)[1].files.size(), 1u);
  EXPECT_EQ((*releases)[1].files[0].path, "hl.exe");
  EXPECT_EQ((*releases)[1].files[0].size, 10u);
  // One request must be enough: the manifest is fetched once and nothing beside it.
  ASSERT_EQ(server.peer.requests().size(), 1u);
  EXPECT_EQ(server.peer.requests()[0].path, "/manifests/v1/client-branch.json");

  // The lookup tries the wanted code first and then "stable": "nightly" is not in the list, so it
  // yields the stable release. With beta-2 alone, or with an empty list, there is nothing to fall
  // back on and the result is empty.
  EXPECT_EQ(find_client_release(*releases, "beta-2")->code, "beta-2");
  EXPECT_EQ(find_client_release(*releases, "nightly")->code, "stable");
  EXPECT_FALSE(find_client_release({(*releases)[0]}, "nightly"));
  EXPECT_FALSE(find_client_release({}, "stable"));
}

TEST(FetchClientManifest, RefusesAReleaseThatBreaksARule) {
  // Starts from a valid release and sets one member, adding it if the base has none, as with
  // fallback_url. A refusal can then be put down to that member.
  const auto with = [](const char* member, Json value) {
    Json release = client_release("stable");
    release[member] = std::move(value);
    return release;
  };
  const auto without = [](const char* member) {
    Json release = client_release("stable");
    release.erase(member);
    return release;
  };
  // The entries all repeat the path "f", so the accepted list of 48,000 also shows that repeated
  // paths are no reason to refuse.
  Json many_files = Json::array();
  for (int i = 0; i < 48000; ++i) many_files.push_back({{"path", "f"}, {"size", 1}});
  Json too_many_files = many_files;
  too_many_files.push_back({{"path", "f"}, {"size", 1}});

  // Limits are tried on both sides: an archive of 1073741824 bytes (1 GiB) passes and one byte
  // more fails, and digests of 63 and 65 digits fail beside the valid 64. Raising size_bytes while
  // the file entry stays at 10 is accepted, so the two sizes need not match.
  const struct {
    const char* name;
    std::vector<Json> releases;
    bool valid;
  } kCases[] = {
      {"no release", {}, true},
      {"largest archive", {with("size_bytes", 1073741824)}, true},
      {"upper-case digest", {with("sha256", std::string(64, 'F'))}, true},
      {"null fallback", {with("fallback_url", nullptr)}, true},
      {"same code twice", {client_release("stable"), client_release("stable")}, false},
      {"bad code", {client_release("Stable")}, false},
      {"unreadable version", {client_release("stable", "1.2.0+1")}, false},
      {"url with trailing slash", {with("url", "/downloads/client/stable/1.2.0/client.zip/")},
       false},
      {"url in upper case", {with("url", "/downloads/client/Stable/1.2.0/client.zip")}, false},
      {"absolute url", {with("url", "https://x/downloads/client/stable/1.2.0/client.zip")},
       false},
      {"archive too large", {with("size_bytes", 1073741825)}, false},
      {"empty archive", {with("size_bytes", 0)}, false},
      {"negative size", {with("size_bytes", -1)}, false},
      {"quoted size", {with("size_bytes", "10")}, false},
      {"63 digits", {with("sha256", std::string(63, 'a'))}, false},
      {"65 digits", {with("sha256", std::string(65, 'a'))}, false},
      {"not hex", {with("sha256", std::string(63, 'a') + "g")}, false},
      {"http fallback", {with("fallback_url", "http://mirror.example/c.zip")}, false},
      {"fallback with a user", {with("fallback_url", "https://u@mirror.example/c.zip")}, false},
      {"fallback with a password", {with("fallback_url", "https://:p@mirror.example/c.zip")},
       false},
      {"fallback no URL", {with("fallback_url", "mirror")}, false},
      {"no files", {with("files", Json::array())}, false},
      {"file size a text", {with("files", Json::array({{{"path", "f"}, {"size", "1"}}}))}, false},
      {"code a number", {with("code", 1)}, false},
      {"missing url", {without("url")}, false},
      {"release not a record", {Json("stable")}, false},
  };
  // The largest list a release may carry, and one more, each through one fetch of its own.
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "48,001 files" : "48,000 files");
    // The revision is computed over the whole list, so the longer one also arrives with a matching
    // checksum and is refused with the rule error instead.
    Served server(publish(client_manifest({with("files", over ? too_many_files : many_files)})));
    const auto releases = fetch_client_manifest(server.origin());
    if (!over) {
      ASSERT_TRUE(releases) << releases.error().message;
      EXPECT_EQ(releases->at(0).files.size(), 48000u);
    } else {
      ASSERT_FALSE(releases);
      EXPECT_EQ(releases.error().message, kInvalid);
    }
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Served server(publish(client_manifest(c.releases)));
    const auto releases = fetch_client_manifest(server.origin());
    if (c.valid) {
      EXPECT_TRUE(releases) << releases.error().message;
    } else {
      // Has to be fatal, since the next line reads an error that exists only on failure. It also
      // ends the whole test, so later cases do not run after it.
      ASSERT_FALSE(releases);
      EXPECT_EQ(releases.error().message, kInvalid);
    }
  }
}

TEST(FetchLauncherManifest, ReadsTheReleaseOrNothing) {
  const auto with = [](const char* member, Json value) {
    Json manifest = launcher_manifest();
    manifest[member] = std::move(value);
    return manifest;
  };
  // Keeps the other members but has no version. This must be refused, unlike a version that is
  // present and null, which means that no release is offered.
  Json no_version = launcher_manifest();
  no_version.erase("version");

  {
    Served server(publish(launcher_manifest()));
    const auto release = fetch_launcher_manifest(server.origin());
    // There are two layers: the outer result says whether the fetch worked, the inner optional
    // whether a launcher release exists. Both must hold before the version is read.
    ASSERT_TRUE(release && *release);
    EXPECT_EQ((*release)->version, "1.6.0");
    EXPECT_EQ(server.peer.requests().at(0).path, "/manifests/v1/launcher-update.json");
  }
  {
    // With a null version the remaining release members may be absent. The fetch succeeds and
    // yields an empty optional, not an error.
    Served server(publish({{"schema_version", 1}, {"version", nullptr}}));
    const auto release = fetch_launcher_manifest(server.origin());
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_FALSE(*release);
  }
  // The file name is compared with its case, and the url must contain the manifest's own version:
  // 1.5.0 in the url beside version 1.6.0 is refused.
  const struct {
    const char* name;
    Json manifest;
  } kInvalidCases[] = {
      {"no version member", {{"schema_version", 1}}},
      {"no version, the rest given", no_version},
      {"file name in another case", with("filename", "orvanix.exe")},
      {"url of another version", with("url", "/downloads/launcher/1.5.0/Orvanix.exe")},
      {"setup program too large", with("size_bytes", 209715201)},
      {"version unreadable", with("version", "latest")},
  };
  for (const auto& c : kInvalidCases) {
    SCOPED_TRACE(c.name);
    Served server(publish(c.manifest));
    const auto release = fetch_launcher_manifest(server.origin());
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, kInvalid);
  }
  // The largest accepted size, 209715200 bytes (200 MiB); the table above refuses one byte more.
  Served largest(publish(with("size_bytes", 209715200)));
  EXPECT_TRUE(fetch_launcher_manifest(largest.origin()));
}

TEST(FetchReleaseManifest, KeepsTheLimitsAndChecksOfTheOfficialServer) {
  const std::string signed_text = publish(client_manifest({}));
  std::string changed = signed_text;
  // find gives the position of the opening quote, so the next character is the d of data. The text
  // stays valid JSON while its revision still belongs to the old text.
  changed[changed.find("\"data\"") + 1] = 'D';
  std::string extra = signed_text;
  // Position 1 is just after the opening brace, so the new member becomes the first one and the
  // JSON stays well formed.
  extra.insert(1, "\"x\":1,");
  std::string duplicate = signed_text;
  // Repeats a member that already exists. The expected error is the one for damaged text, so
  // duplicates are caught apart from the checksum.
  duplicate.insert(1, "\"data\":[],");

  // Builds a JSON text of exactly the given number of bytes by filling one string member with x.
  // The size must be at least that of head and tail together, because the subtraction is unsigned
  // and would wrap around.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"schema_version":1,"pad":")";
    const std::string tail = R"(","revision":")" + kDigest + "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };

  // The expected text tells which check stopped the manifest. The fraction case also carries a
  // revision that does not match, yet reports the fraction, so that check comes before the
  // checksum. The schema version cases are published with a true revision in order to get past it.
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } kCases[] = {
      {"changed byte", changed, "Контрольная сумма манифеста не совпала"},
      {"extra member", extra, "Контрольная сумма манифеста не совпала"},
      {"duplicate member", duplicate, "Манифест повреждён"},
      {"not JSON", "<html>", "Манифест повреждён"},
      {"not UTF-8", "{\"a\":\"\xFF\"}", kInvalid},
      {"fraction", R"({"schema_version":1,"n":1.5,"revision":")" + kDigest + "\"}",
       "Манифест содержит нецелое число"},
      {"no schema version", publish({{"data", Json::array()}}), kInvalid},
      {"schema version 2", publish({{"schema_version", 2}, {"data", Json::array()}}), kInvalid},
      {"schema version as text", publish({{"schema_version", "1"}, {"data", Json::array()}}),
       kInvalid},
      // Read whole, the digest is what fails; one byte more is never read to the end.
      {"exactly 16 MiB", padded(16777216), "Контрольная сумма манифеста не совпала"},
      {"one byte more", padded(16777217), kInvalid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Served server(c.body);
    const auto manifest = fetch_release_manifest(server.origin(), "client-branch.json");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, c.error);
  }
}

TEST(RequestOfficialServer, AnswersOnlyA200) {
  FileServerBehaviour redirecting{"{}"};
  redirecting.redirects["/manifests/v1/client-branch.json"] = "http://127.0.0.1:{port}/elsewhere";
  FileServerPeer redirect(redirecting);
  // The 302 itself is the failure, and the message names the status and the requested path.
  const auto moved = fetch_client_manifest(redirect.url(""));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message,
            "Официальный сервер не отдал обновление (HTTP 302 /manifests/v1/client-branch.json)");
  EXPECT_EQ(redirect.requests().size(), 1u) << "the redirect is not followed";

  FileServerBehaviour missing{"{}"};
  // Scripts a single 404 answer, enough for the one request that the fetch is expected to make.
  missing.script = {ScriptedAnswer{404}};
  FileServerPeer not_found(missing);
  const auto absent = fetch_launcher_manifest(not_found.url(""));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message,
            "Официальный сервер не отдал обновление (HTTP 404 /manifests/v1/launcher-update.json)");

  // Declared outside the block so that it outlives the server. Once the block ends, the address is
  // well formed but the server behind it is gone, which gives a connection failure instead of an
  // HTTP status.
  std::string origin;
  {
    FileServerPeer gone(FileServerBehaviour{"{}"});
    origin = gone.url("");
  }
  const auto unreachable = fetch_client_manifest(origin);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Официальный сервер обновлений недоступен");
  // Passes on the message the fetch really produced, so a change to that text which the classifier
  // does not know shows up here.
  EXPECT_TRUE(is_transient_download_error(unreachable.error().message));
}

TEST(IsTransientDownloadError, LooksForTheMarksOfAPassingFault) {
  for (const char* text : {"Официальный сервер обновлений недоступен",
                           "Не удалось подготовить загрузку обновления", "Загрузка прервана",
                           "Сервер временно не отвечает"}) {
    EXPECT_TRUE(is_transient_download_error(text)) << text;
  }
  // "Загрузка Прервана" differs from an accepted text by one capital letter, so the comparison
  // minds case. An empty message is not transient.
  for (const char* text : {"Некорректный манифест обновлений", "Загрузка Прервана", ""}) {
    EXPECT_FALSE(is_transient_download_error(text)) << text;
  }
}

TEST(BuildUpdateOrigin, TakesTheVariableOnlyInATestBuild) {
  const std::string built_in = build_update_origin(std::nullopt);
  EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
#ifdef ORVANIX_UPDATE_ORIGIN_FROM_ENVIRONMENT
  // Outer blanks and trailing slashes are removed, so that a path starting with a slash can be
  // appended. A blank value and one that is not valid UTF-8 fall back to the built-in origin.
  EXPECT_EQ(build_update_origin(" http://127.0.0.1:5000// "), "http://127.0.0.1:5000");
  EXPECT_EQ(build_update_origin(" "), built_in);
  EXPECT_EQ(build_update_origin("http://127.0.0.1\xFF"), built_in);
#else
  // Without the macro even a well-formed value is ignored.
  EXPECT_EQ(build_update_origin("http://127.0.0.1:5000"), built_in);
#endif
}
