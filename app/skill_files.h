#pragma once
// The skill documents under skill/, compiled in as bytes by embed_files.cmake.

#include <cstddef>
#include <span>

namespace app {

struct SkillFile {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

// Sorted by name.
std::span<const SkillFile> embedded_skill_files();

}  // namespace app
