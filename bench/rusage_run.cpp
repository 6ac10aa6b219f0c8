// Runs a program and writes its own resource use, apart from the children
// it waited for, to a file: "<own CPU s> <children CPU s> <peak RSS KiB>".
// Started from this small process, the program's peak resident size does
// not include the size of whatever started the measurement.
// Usage: rusage_run OUTFILE PROGRAM [ARGS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rusage_run OUTFILE PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    std::perror("execv");
    ::_exit(127);
  }
  // Waited for but not reaped: its /proc entry still tells its own times
  // apart from its children's.
  siginfo_t info{};
  if (pid < 0 || ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return 2;
  unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (FILE* f = std::fopen(stat.c_str(), "r")) {
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    std::fclose(f);
    // After the name in parentheses: fields 3 to 17 of proc(5).
    if (const char* p = std::strrchr(buf, ')')) {
      std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &utime, &stime, &cutime,
                  &cstime);
    }
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) return 2;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%.3f %.3f %ld\n", static_cast<double>(utime + stime) / tick,
                 static_cast<double>(cutime + cstime) / tick, ru.ru_maxrss);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
