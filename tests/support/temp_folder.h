#pragma once
// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends.

#include <filesystem>

namespace test_support {

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
  std::filesystem::path path_;
};

// Reads a whole file, for comparing against fixtures.
std::string read_file(const std::filesystem::path& path);
// A fixture file under tests/fixtures.
std::filesystem::path fixture(const std::filesystem::path& rel);

}  // namespace test_support
