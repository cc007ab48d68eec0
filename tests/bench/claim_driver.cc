// Starts N copies of a command at once and times them, for the claims
// table of the speed benchmark: prints the seconds from the first start to
// the last exit, and the 99th percentile of the copies' start-to-exit
// times in milliseconds. Exit status 1 when a copy failed.
//
//   claim_driver N COMMAND [ARG...]
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fprintf(stderr, "usage: claim_driver N COMMAND [ARG...]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  std::map<pid_t, double> started;
  const double first = Now();
  for (int i = 0; i < n; ++i) {
    pid_t pid = 0;
    const double t = Now();
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
      std::perror("posix_spawnp");
      return 1;
    }
    started[pid] = t;
  }
  std::vector<double> times;
  bool failed = false;
  while (!started.empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    const double t = Now();
    auto it = started.find(pid);
    if (it == started.end()) continue;
    times.push_back(t - it->second);
    started.erase(it);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  const double total = Now() - first;
  std::sort(times.begin(), times.end());
  const size_t k = (times.size() * 99 + 99) / 100;  // nearest rank
  const double p99 = times.empty() ? 0 : times[std::max<size_t>(k, 1) - 1];
  std::printf("%.6f %.3f\n", total, p99 * 1000);
  return failed ? 1 : 0;
}
