#include "base/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace base {
namespace {

using Entry = const void* (*)();

// The program's own folder, from the kernel's link to it; empty where there
// is none.
std::filesystem::path program_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

std::expected<const void*, std::string> load_module(const char* file, const char* entry) {
  if (void* linked = ::dlsym(RTLD_DEFAULT, entry)) return reinterpret_cast<Entry>(linked)();
  std::vector<std::filesystem::path> places;
  if (const std::filesystem::path folder = program_folder(); !folder.empty()) {
    places.push_back(folder / file);
    places.push_back(folder.parent_path() / "lib" / "plinkora" / file);
  } else {
    places.emplace_back(file);
  }
  std::string reason;
  for (const std::filesystem::path& place : places) {
    std::error_code error;
    if (!std::filesystem::exists(place, error)) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Present but unusable, most often a system library it needs that is
      // missing: that is the reason to give.
      const char* text = ::dlerror();
      reason = text ? text : "unknown error";
      break;
    }
    if (void* found = ::dlsym(handle, entry)) return reinterpret_cast<Entry>(found)();
    reason = fmt::format("{} has no {}", place.string(), entry);
    break;
  }
  if (reason.empty()) reason = "not found beside the program";
  return std::unexpected(fmt::format("{} could not be loaded: {}", file, reason));
}

}  // namespace base
