// What a bridge library file is, read from its header before it is loaded: a Windows PE or an
// ELF shared object, and for which word size, so that a library of the other bitness is named
// as such instead of being reported as missing.
#pragma once

#include <filesystem>
#include <string_view>

namespace vx3::link {

enum class LibraryFormat { Missing, Unreadable, Unknown, Pe, Elf };

struct LibraryFile {
  LibraryFormat format = LibraryFormat::Missing;
  int bits = 0;  // 32 or 64 for a PE or ELF file of a known machine; 0 otherwise
};

// The kind of library the first bytes of a file (its headers) show; `header` may be cut short.
LibraryFile LibraryFileFromHeader(std::string_view header);

// The kind of library at `file`.
LibraryFile ReadLibraryFile(const std::filesystem::path& file);

// The word size of this program: 32 or 64.
inline constexpr int kProgramBits = static_cast<int>(sizeof(void*) * 8);

}  // namespace vx3::link
