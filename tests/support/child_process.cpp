/*
 * Starts a program as a separate process, kills it, and waits for its end, with one implementation
 * per platform chosen at compile time. On Windows the arguments are joined into one quoted command
 * line and the environment into a sorted block, and the object keeps the process handle and a flag
 * that records its own kill. On POSIX it builds argv and envp arrays for posix_spawn and keeps the
 * pid. Wait releases the process, so started() is false after it, and the destructor kills and
 * waits for any process still held.
 */
#include "support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <cwctype>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): handed on to the child.
#endif

namespace vx3::testing {
namespace {

#ifdef _WIN32
// The exit code a killed process gets from TerminateProcess: a program's own end never uses it.
constexpr UINT kKilledExitCode = 0xDEADu;

std::wstring Wide(const std::string& text) {
  // An empty string returns at once without calling the conversion with a length of zero.
  if (text.empty()) return {};
  // The first call only measures the UTF-16 length; the second fills a string of exactly that
  // size.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's parser reads it back (backslashes doubled before a quote).
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // A non-empty argument with no blank and no quote goes in as it is; an empty one still needs the
  // quotes below to count as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only when a quote follows them. For a\"b the one backslash before the
    // quote becomes three, giving "a\\\"b".
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The test's environment with `changes`, as the block CreateProcessW takes (sorted by name).
std::wstring EnvironmentBlock(const ChildProcess::Environment& changes) {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) {
    const std::wstring key = Upper(Wide(name)) + L'=';
    // Windows names match in any case, so a change to Path also drops an inherited PATH before the
    // new value is added.
    std::erase_if(entries, [&](const std::wstring& entry) { return Upper(entry.substr(0, key.size())) == key; });
    if (!value.empty()) entries.push_back(Wide(name) + L'=' + Wide(value));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    // The search for '=' starts at 1, so an entry whose name begins with '=' is sorted by its
    // whole name.
    return Upper(a.substr(0, a.find(L'=', 1))) < Upper(b.substr(0, b.find(L'=', 1)));
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}
#endif

}  // namespace

// The members keep their defaults before the swap, so the moved-from object ends up empty and its
// destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
#ifdef _WIN32
    // Swapping hands this object's old process to `other`, whose destructor then kills and waits
    // for it.
    std::swap(process_, other.process_);
    std::swap(killRequested_, other.killRequested_);
#else
    std::swap(pid_, other.pid_);
#endif
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (started()) {
    // Waiting after the kill closes the handle or reaps the pid, so a process that is still
    // running is not left behind.
    Kill();
    Wait();
  }
}

#ifdef _WIN32

ChildProcess ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const Environment& environment) {
  ChildProcess child;
  std::wstring line;
  // The program also becomes the first argument, as the child's C runtime expects argv[0].
  AppendQuoted(line, program.wstring());
  for (const std::string& arg : args) AppendQuoted(line, Wide(arg));
  std::wstring block = EnvironmentBlock(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The command line is passed through line.data() because CreateProcessW may write into that
  // buffer.
  if (CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                     block.data(), nullptr, &startup, &info) == 0) {
    return child;
  }
  // Only the process handle is kept; the primary thread's handle is not needed.
  CloseHandle(info.hThread);
  child.process_ = info.hProcess;
  return child;
}

bool ChildProcess::started() const { return process_ != nullptr; }

void ChildProcess::Kill() {
  if (process_ == nullptr) return;
  if (TerminateProcess(static_cast<HANDLE>(process_), kKilledExitCode) != 0) killRequested_ = true;
}

ChildProcess::Ending ChildProcess::Wait() {
  Ending ending;
  if (process_ == nullptr) return ending;
  WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
  // The killed flag is set only when this object's own TerminateProcess succeeded and the exit
  // code is the one it gave.
  ending.killed = killRequested_ && code == kKilledExitCode;
  ending.exitCode = static_cast<int>(code);
  killRequested_ = false;
  return ending;
}

#else

ChildProcess ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const Environment& environment) {
  ChildProcess child;
  const std::string path = program.string();
  std::vector<std::string> argStrings;
  argStrings.push_back(path);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argStrings, which must stay alive until posix_spawn has copied them.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool changed = std::any_of(environment.begin(), environment.end(), [&](const auto& change) {
      // The name must match exactly and be followed by '=': a change to PATH leaves PATHX=1 alone.
      return text.size() > change.first.size() && text.substr(0, change.first.size()) == change.first &&
             text[change.first.size()] == '=';
    });
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // On failure pid_ stays -1, so started() reports false.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0) child.pid_ = pid;
  return child;
}

bool ChildProcess::started() const { return pid_ > 0; }

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ChildProcess::Ending ChildProcess::Wait() {
  Ending ending;
  if (pid_ <= 0) return ending;
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives up and returns the default
  // Ending.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return ending;
    }
  }
  pid_ = -1;
  // A child ended by SIGKILL, from Kill or from anywhere else, has killed true and keeps exitCode
  // -1.
  if (WIFSIGNALED(status)) ending.killed = WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
  return ending;
}

#endif

}  // namespace vx3::testing
