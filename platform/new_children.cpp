/*
 * Remembers which children the process has when a NewChildren is made, using a lister that scans
 * /proc by default. Kill lists the children again and sends SIGKILL to each one that was not in
 * that first list.
 */
#include "platform/new_children.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace plat {

// Each numeric /proc entry's stat line gives the parent id after the last ')'. Entries that vanish
// or cannot be read leave an empty line and are skipped.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
      out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  closedir(proc);
  return out;
}

// before_ can call list_ here because list_ is declared first and so is built first.
NewChildren::NewChildren(Lister list) : list_(std::move(list)), before_(list_()) {}

NewChildren::~NewChildren() = default;

void NewChildren::Look() {}

void NewChildren::Kill() {
  for (pid_t child : list_())
    if (std::find(before_.begin(), before_.end(), child) == before_.end()) kill(child, SIGKILL);
}

}  // namespace plat
