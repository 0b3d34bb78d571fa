// temp_folder.h: a fresh folder per test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

#include "platform/random.h"

class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() / ("orvanix-test-" + uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
