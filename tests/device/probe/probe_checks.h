#pragma once
// Checks every probe test makes of the folder: Python's plistlib reads each
// ".xml", no file holds key material, and the modes are private.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/probe/host_system.h"
#include "tests/support/temp_folder.h"

namespace device::probe {

// Each ".xml" through plistlib; the script prints one line per file read.
inline void expect_plistlib_reads_every_xml(const std::filesystem::path& folder) {
  std::vector<std::string> args{"-c",
                                "import plistlib, sys\n"
                                "for p in sys.argv[1:]:\n"
                                "    with open(p, 'rb') as f: plistlib.load(f, fmt=plistlib.FMT_XML)\n"
                                "    print('read', p)\n"};
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".xml") {
      args.push_back(entry.path().string());
      ++count;
    }
  if (count == 0) return;
  const auto output = program_output(PYTHON_PROGRAM, args);
  ASSERT_TRUE(output.has_value()) << "plistlib refused a file in " << folder;
  std::size_t lines = 1;
  for (char c : *output) lines += c == '\n';
  EXPECT_EQ(lines, count);
}

// No secret, or a recognisable piece of one, in any file.
inline void expect_no_key_material(const std::filesystem::path& folder, const std::vector<std::string>& secrets) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test_support::read_file(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(bytes.find("PRIVATE KEY"), std::string::npos);
    for (const std::string& secret : secrets) {
      ASSERT_GE(secret.size(), 6u);
      EXPECT_EQ(bytes.find(secret), std::string::npos) << "holds a secret of " << secret.size() << " bytes";
    }
  }
}

inline void expect_private_modes(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(st.st_mode & 07777, entry.is_directory() ? 0700u : 0600u);
  }
}

}  // namespace device::probe
