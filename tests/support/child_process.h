// A program a test starts as a separate process, with some environment variables of its own,
// and then waits for or kills hard (as a power cut or the task manager would end it): POSIX
// processes on Linux, CreateProcess and TerminateProcess on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vx3::testing {

class ChildProcess {
 public:
  struct Ending {
    bool killed = false;  // ended by Kill(), not by itself
    int exitCode = -1;    // its exit code when it ended by itself
  };
  using Environment = std::vector<std::pair<std::string, std::string>>;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();  // a process still running is killed and waited for

  // Starts `program` with `args` (UTF-8) and the test's environment, in which `environment`'s
  // names take the values given (an empty value removes the name). started() tells if it ran.
  static ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const Environment& environment = {});

  bool started() const;
  // Ends the process at once, wherever it is.
  void Kill();
  // Waits for its end.
  Ending Wait();

 private:
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE
  bool killRequested_ = false;
#else
  int pid_ = -1;
#endif
};

}  // namespace vx3::testing
