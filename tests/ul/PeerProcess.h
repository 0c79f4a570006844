#pragma once
// DCMTK peers as child processes: output in a file, bounded waits, killed by PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ul/ServiceFailure.h"

extern char** environ;

namespace peer {

inline bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

/// A child process with its output in a file; killed by PID when still running.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  /// Waits at most the given time for the exit; the status, or -1.
  int Wait(int ms) {
    for (int waited = 0; Pid > 0 && waited < ms; waited += 20) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ~Child() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  pid_t Pid = -1;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Connects until the peer listens, for at most about five seconds.
template <class Service>
bool ConnectSoon(Service& service, const std::string& port) {
  for (int tries = 0; tries < 250; ++tries) {
    if (service.Connect("127.0.0.1", port.c_str())) return true;
    if (service.Failure().Kind != FailureKind::Connect) return false;  // it listens and said no
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace peer
