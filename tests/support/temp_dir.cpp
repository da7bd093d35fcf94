/*
 * Provides a per-test temporary folder that is created under a unique name and deleted with its
 * contents, along with small helpers for tests. These helpers set environment variables, count
 * open files, read and copy files, and check text encoding, with platform branches where Windows
 * and POSIX differ.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vx3::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // A random number plus a process-wide atomic counter keeps names apart across processes and
    // across threads of one process.
    auto candidate = base / ("vx3wt-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // create_directory returns false when the name is already taken, and the loop then tries a new
    // one.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::WriteFile(const std::filesystem::path& relative, std::string_view bytes) const {
  const auto file = path_ / relative;
  // The overload without an error_code throws when a parent folder cannot be made.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

void SetSimFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  _wputenv_s(L"VX3WT_SIM_DIR", folder.c_str());
#else
  setenv("VX3WT_SIM_DIR", folder.c_str(), 1);
#endif
}

int OpenFileCount() {
#ifdef __linux__
  std::error_code ec;
  int count = 0;
  // The directory iterator holds its own descriptor on /proc/self/fd, and that descriptor is
  // included in the count.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return ec ? -1 : count;
#else
  return -1;
#endif
}

bool SystemTextIsUtf8() {
#ifdef _WIN32
  return GetACP() == CP_UTF8;
#else
  return true;
#endif
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields equal iterators, so the result is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  // FALSE lets the copy replace an existing target.
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
#else
  std::error_code ec;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
#endif
}

}  // namespace vx3::testing
