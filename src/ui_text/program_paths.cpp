/*
 * Builds the paths of files and folders under the program folder, and decides from the
 * executable's folder where a run's kit, bridge and writable data lie. ResolveProgramFolders
 * yields those folders. The Compose functions join a sub-folder and a UTF-8 file name onto one of
 * them. The Make functions create a sub-folder and report whether it exists afterwards. Every
 * UTF-8 text passes through PathFromUtf8 before it joins a path.
 */
#include "ui_text/program_paths.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/utf8_path.h"

namespace vx3::text {

using platform::PathFromUtf8;

std::filesystem::path ComposeProgramPath(const std::filesystem::path& programDir, std::string_view folder,
                                         std::string_view name, std::string_view extension) {
  std::filesystem::path result = programDir;
  // The folder is joined only when given, so an empty one adds no empty path component.
  if (!folder.empty()) result /= PathFromUtf8(folder);
  std::string file(name);
  file += extension;
  result /= PathFromUtf8(file);
  return result;
}

std::filesystem::path ComposeProgramSubdirPath(const std::filesystem::path& programDir,
                                               const std::filesystem::path& path, std::string_view folder) {
  // relative_path drops the root name and root directory: on POSIX, programDir /p, path /a/b.bin
  // and folder Load_OTP give /p/Load_OTP/a/b.bin.
  return programDir / PathFromUtf8(folder) / path.relative_path();
}

bool MakeSubdirectory(const std::filesystem::path& base, std::string_view folder, std::filesystem::path* made) {
  // remove_filename keeps the trailing separator: /x/prog becomes /x/ and /x/prog/ stays as it is,
  // so the folder lands beside prog or inside it.
  const std::filesystem::path target = std::filesystem::path(base).remove_filename() / PathFromUtf8(folder);
  if (made != nullptr) *made = target;
  std::error_code ec;
  // The error is ignored and is_directory decides the result: an existing folder counts as
  // success, and because create_directory makes only the last level, a missing parent counts as
  // failure.
  std::filesystem::create_directory(target, ec);
  return std::filesystem::is_directory(target, ec);
}

bool MakeProgramSubfolder(const std::filesystem::path& programDir, std::string_view folder,
                          std::filesystem::path* made) {
  // With a trailing separator the program folder is the base folder itself.
  return MakeSubdirectory(programDir / "", folder, made);
}

ProgramFolders ResolveProgramFolders(const std::filesystem::path& binDir, const InstallLayout& layout,
                                     platform::Environment& environment) {
  ProgramFolders folders{binDir, binDir, binDir, false, false};
  if (binDir.empty()) return folders;
  std::error_code ec;
  const std::filesystem::path marker = PathFromUtf8(kKitMarkerFolder);
  const std::filesystem::path kit = (binDir / layout.kitFromBin).lexically_normal();
  // Installed only when the layout names a kit, no marker lies beside the executable, and one lies
  // in the kit: binDir /o/bin with kitFromBin ../share/k gives kit /o/share/k.
  if (!layout.kitFromBin.empty() && !std::filesystem::is_directory(binDir / marker, ec) &&
      std::filesystem::is_directory(kit / marker, ec)) {
    folders.installed = true;
    folders.programDir = kit;
    folders.bridgeDir = (binDir / layout.bridgeFromBin).lexically_normal();
    folders.dataDir = kit;
  }
  // A data folder named in the environment holds the log, the record and the settings the
  // program writes, wherever the program lies.
  if (const std::optional<std::string> named = environment.Variable(kDataFolderVariable); named && !named->empty()) {
    // A relative name is made absolute against the current directory, and the early return skips
    // the move to the user's data folder.
    folders.dataDir = std::filesystem::absolute(PathFromUtf8(*named), ec).lexically_normal();
    folders.dataMoved = true;
    return folders;
  }
  const bool move = folders.installed ||
                    (std::filesystem::is_directory(binDir, ec) && !environment.CanWriteIn(binDir));
  if (!move) return folders;
  const std::optional<std::filesystem::path> dataHome = platform::UserDataHome(environment);
  if (!dataHome) return folders;
  folders.dataDir = *dataHome / PathFromUtf8(kUserDataFolderName);
  folders.dataMoved = true;
  return folders;
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory counts as no file, whatever opening it as a stream would do.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream file(path, std::ios::binary);
  return file.is_open();
}

}  // namespace vx3::text
