// Runs one command and reports what the kernel counted for it:
//
//   celljet_run_timer [-o FILE | -t] [-r RESULT] -- COMMAND ARGUMENTS...
//
// The command's standard input is /dev/null; its standard output goes to FILE
// (created or emptied), or stays where it is with -t (a terminal), or goes to
// /dev/null; its standard error goes to /dev/null.  The result is one line,
// "WALL_US CPU_US MAXRSS_KIB EXIT": wall time from before the fork to after
// the wait, user + system time and the peak resident set of the command from
// wait4.  It goes to standard output, or with -r to RESULT (written beside it
// and renamed, so that a reader never sees half a line).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long NowMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long Micros(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

int Usage() {
  std::fprintf(stderr, "usage: celljet_run_timer [-o FILE | -t] [-r RESULT] -- COMMAND ARGUMENTS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* outFile = nullptr;
  const char* resultFile = nullptr;
  bool keepStdout = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-o" && i + 1 < argc) {
      outFile = argv[++i];
    } else if (arg == "-r" && i + 1 < argc) {
      resultFile = argv[++i];
    } else if (arg == "-t") {
      keepStdout = true;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  const long long start = NowMicros();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("/dev/null", O_WRONLY);
    int out = -1;
    if (outFile != nullptr) {
      out = open(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else if (!keepStdout) {
      out = open("/dev/null", O_WRONLY);
    }
    if (in < 0 || err < 0 || (out < 0 && !keepStdout)) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
  }
  const long long wall = NowMicros() - start;
  const long long cpu = Micros(usage.ru_utime) + Micros(usage.ru_stime);
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  char line[128];
  std::snprintf(line, sizeof line, "%lld %lld %ld %d\n", wall, cpu, usage.ru_maxrss, exitCode);
  if (resultFile == nullptr) {
    std::fputs(line, stdout);
    return 0;
  }
  const std::string temporary = std::string(resultFile) + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr || std::fputs(line, f) < 0 || std::fclose(f) != 0) return 1;
  return std::rename(temporary.c_str(), resultFile) == 0 ? 0 : 1;
}
