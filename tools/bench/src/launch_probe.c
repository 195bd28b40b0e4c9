// Times how soon a program shows something after it is started:
//
//   launch_probe window TIMEOUT_S COMMAND [ARG...]
//     until its first top-level window is mapped on the X display ($DISPLAY);
//   launch_probe file DIR TIMEOUT_S COMMAND [ARG...]
//     until it first writes into a file of DIR (a byte on disk).
//
// Prints "MS CPU_MS": the milliseconds from just before the program was started
// to that moment, and the CPU time it had used by then. Then ends the program
// (SIGTERM; SIGKILL when it has not ended 10 s later). The program's own output
// goes to standard error. Exits 1 when the program ends, or TIMEOUT_S passes,
// first. The watch (X events on the root window, or inotify) is set up before
// the start, so nothing is missed and nothing polls.

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// utime + stime of the process in ms, or -1.
static double cpu_ms(pid_t pid) {
  char path[64], line[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[n] = '\0';
  const char* p = strrchr(line, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // After ") ": state, then 10 fields, then utime and stime (fields 14 and 15).
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return (utime + stime) * 1e3 / sysconf(_SC_CLK_TCK);
}

static void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000; i++) {
    if (waitpid(pid, NULL, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

// The watched event has come: 1; not yet: 0.
typedef int (*Check)(void* watch);

static int window_mapped(void* watch) {
  Display* display = watch;
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect) return 1;
  }
  return 0;
}

static int file_written(void* watch) {
  int fd = *(int*)watch;
  char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  ssize_t n = read(fd, buffer, sizeof buffer);
  for (char* p = buffer; n > 0 && p < buffer + n;) {
    const struct inotify_event* event = (const struct inotify_event*)p;
    if (event->mask & IN_MODIFY) return 1;
    p += sizeof *event + event->len;
  }
  return 0;
}

// What main watches with, closed before it returns.
static Display* display = NULL;
static int watch_fd = -1;

static int finish(int code) {
  fflush(stdout);
  if (display) XCloseDisplay(display);
  if (watch_fd >= 0) close(watch_fd);
  return code;
}

int main(int argc, char* argv[]) {
  int fd = -1, first = 0;
  double timeout_s = 0;
  void* watch = NULL;
  Check check = NULL;
  if (argc >= 4 && strcmp(argv[1], "window") == 0) {
    display = XOpenDisplay(NULL);
    if (!display) {
      fprintf(stderr, "launch_probe: cannot open the display\n");
      return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    watch = display;
    fd = ConnectionNumber(display);
    check = window_mapped;
    timeout_s = atof(argv[2]);
    first = 3;
  } else if (argc >= 5 && strcmp(argv[1], "file") == 0) {
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0 || inotify_add_watch(watch_fd, argv[2], IN_MODIFY) < 0) {
      fprintf(stderr, "launch_probe: cannot watch %s: %s\n", argv[2], strerror(errno));
      return finish(2);
    }
    watch = &watch_fd;
    fd = watch_fd;
    check = file_written;
    timeout_s = atof(argv[3]);
    first = 4;
  } else {
    fprintf(stderr, "usage: launch_probe window TIMEOUT_S COMMAND [ARG...]\n"
                    "       launch_probe file DIR TIMEOUT_S COMMAND [ARG...]\n");
    return 2;
  }

  const double start = now_ms();
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return finish(2);
  if (pid == 0) {
    if (fd >= 0 && watch_fd < 0) close(fd);  // the X connection is the probe's alone
    dup2(STDERR_FILENO, STDOUT_FILENO);      // standard output carries the probe's numbers alone
    execvp(argv[first], argv + first);
    _exit(127);
  }
  for (;;) {
    if (check(watch)) {
      const double at = now_ms();
      printf("%.1f %.0f\n", at - start, cpu_ms(pid));
      end_program(pid);
      return finish(0);
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "launch_probe: %s ended (status %d) before the event\n", argv[first], status);
      return finish(1);
    }
    const double left = start + timeout_s * 1e3 - now_ms();
    if (left <= 0) {
      fprintf(stderr, "launch_probe: no event within %.0f s\n", timeout_s);
      end_program(pid);
      return finish(1);
    }
    // Wake for the event, or every 50 ms to see whether the program has ended.
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, left < 50 ? (int)left + 1 : 50);
  }
}
