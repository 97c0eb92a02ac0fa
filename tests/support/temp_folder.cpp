/*
 * Gives tests a randomly named scratch folder that lives as long as its object, and helpers to
 * read whole files and locate fixtures.
 */
#include "tests/support/temp_folder.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/platform.h"
#include "base/text.h"

namespace test_support {

TempFolder::TempFolder() {
  std::array<std::uint8_t, 8> random{};
  if (!base::random_bytes(random)) throw std::runtime_error("no random bytes");
  // Eight random bytes give 16 hex digits, which keeps folders of tests running side by side
  // apart.
  path_ = base::temporary_folder() / ("plinkora-test-" + base::hex_lower(random));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path fixture(const std::filesystem::path& rel) {
#ifdef PLINKORA_FIXTURES
  return std::filesystem::path(PLINKORA_FIXTURES) / rel;
#else
  return std::filesystem::path("tests/fixtures") / rel;
#endif
}

}  // namespace test_support
