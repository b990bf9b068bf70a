/* Runs a program, its standard output discarded, and prints one JSON line when it has ended:
 * the wall-clock time (epoch ms) just before it was started, its peak resident size (KiB) and
 * its exit status. The peak is the program's own: this small starter is what it is forked
 * from, not a large caller whose size the kernel would count as the child's until it execs.
 *   peak_rss PROGRAM [ARG]... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss PROGRAM [ARG]...\n");
    return 2;
  }
  struct timespec start;
  clock_gettime(CLOCK_REALTIME, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 1;
  }
  printf("{\"started_ms\": %.3f, \"peak_kib\": %ld, \"exit\": %d}\n",
         (double)start.tv_sec * 1e3 + (double)start.tv_nsec / 1e6, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
