// The launcher program as the player starts it: a headless run takes its host from the module
// beside the program and leaves the toolkit and the web engine unloaded.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/shell/headless/launcher_process.h"
#include "tests/temp_folder.h"

namespace {

std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ostringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST(LauncherProgram, AHeadlessRunMapsNeitherTheToolkitNorTheWebEngine) {
  TempFolder folder;
  LauncherProcess launcher(ORVANIX_PROGRAM, {"--headless", "--port=0"},
                           {"HOME=" + (folder.path() / "home").string(),
                            "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                            "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                            "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  ASSERT_FALSE(launcher.key().empty()) << launcher.address();
  const std::string maps = mapped_files(launcher.pid());
  EXPECT_NE(maps.find("/orvanix-headless.so"), std::string::npos) << maps;
  for (const char* library : {"libgtk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk",
                              "libayatana-appindicator3", "orvanix-desktop.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
}

}  // namespace
