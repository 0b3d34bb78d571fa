// The downloader against Debian's nginx: a real server's ranges, not our peer's reading of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/net/downloader.h"
#include "platform/digest.h"
#include "tests/peers/nginx_peer.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

TEST(DownloadFromNginx, ADownloadCutInTheMiddleResumesToTheSameBytes) {
  TempFolder folder;
  fs::create_directories(folder.path() / "www");
  // Large enough that the socket buffers cannot hold what is left when the server dies.
  constexpr std::size_t kSize = 32u << 20;
  {
    std::ofstream file(folder.path() / "www" / "big.bin", std::ios::binary);
    std::string block(1 << 16, '\0');
    for (std::size_t offset = 0; offset < kSize; offset += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
      }
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto expected = sha256_file(folder.path() / "www" / "big.bin");
  ASSERT_TRUE(expected);
  NginxPeer nginx(folder.path() / "www", folder.path() / "nginx");
  ASSERT_TRUE(nginx.is_running()) << "nginx (Debian's package) did not start";

  const std::string url = nginx.url("/big.bin");
  // With a digest the bytes held are hashed again before the rest is appended; without one,
  // nginx's strong ETag is what lets them be kept.
  for (const bool with_digest : {true, false}) {
    SCOPED_TRACE(with_digest ? "digest" : "no digest");
    fs::remove_all(folder.path() / "downloads");
    DownloadRequest request{url, "big.bin", std::nullopt};
    if (with_digest) request.sha256 = *expected;
    const std::size_t logged_before = nginx.log().size();
    bool cut = false;
    bool restarted = false;
    int pauses = 0;
    auto result = download_file(
        folder.path() / "downloads", request, kSize,
        [&](std::uint64_t received, std::optional<std::uint64_t>) {
          // The server dies under the transfer and comes back before the downloader's next
          // attempt.
          if (!cut && received >= kSize / 4) {
            cut = true;
            nginx.kill();
            restarted = nginx.restart();
          }
        },
        [&](std::chrono::seconds) { ++pauses; });
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(pauses, 1);
    EXPECT_FALSE(fs::exists(folder.path() / "downloads" / "big.bin.partial"));
    auto got = sha256_file(*result);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *expected);
    const auto log = nginx.log();
    // The killed server logged nothing of the cut request.
    ASSERT_EQ(log.size(), logged_before + 1);
    EXPECT_TRUE(log.back().starts_with("206 bytes=")) << log.back();
  }
}
