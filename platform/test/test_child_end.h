// Test support: how a child process ended, in the words a test's failure
// shows ("ended with status 1", "was ended by signal 9").
#pragma once

#include <sys/wait.h>

#include <string>

namespace testx {

// `status` as waitpid gave it for a child that has ended.
inline std::string child_end(int status) {
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace testx
