#include "link/library_file.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace vx3::link {
namespace {

// As much of a file as its headers can need: the PE header may sit anywhere the DOS header's
// e_lfanew points, which in practice is within the first few hundred bytes.
constexpr std::size_t kHeaderBytes = 4096;

std::uint32_t Little(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

LibraryFile LibraryFileFromHeader(std::string_view header) {
  LibraryFile file;
  file.format = LibraryFormat::Unknown;
  if (header.size() >= 5 && header.substr(0, 4) == std::string_view("\x7F" "ELF", 4)) {
    file.format = LibraryFormat::Elf;
    if (header[4] == 1) file.bits = 32;
    if (header[4] == 2) file.bits = 64;
    return file;
  }
  if (header.size() < 0x40 || header.substr(0, 2) != "MZ") return file;
  const std::uint32_t peAt = Little(header, 0x3C, 4);
  // "PE\0\0", then the COFF header: its first field is the machine.
  if (peAt > header.size() || header.size() - peAt < 6 || header.substr(peAt, 4) != std::string_view("PE\0\0", 4)) {
    return file;
  }
  file.format = LibraryFormat::Pe;
  switch (Little(header, peAt + 4, 2)) {
    case 0x014C: file.bits = 32; break;  // x86
    case 0x8664: file.bits = 64; break;  // x86-64
    case 0x01C4: file.bits = 32; break;  // ARM (Thumb-2)
    case 0xAA64: file.bits = 64; break;  // ARM64
    default: break;
  }
  return file;
}

LibraryFile ReadLibraryFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {LibraryFormat::Unreadable, 0};
  std::string header(kHeaderBytes, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {LibraryFormat::Unreadable, 0};
  return LibraryFileFromHeader(header);
}

}  // namespace vx3::link
