/* Test-only LD_PRELOAD library for the VM test: records, on CLOCK_MONOTONIC,
 * when the program sees the hardware clock tick (a read() of the RTC's update
 * interrupt) and when it sets the hardware clock (RTC_SET_TIME), so the test
 * can tell how long after the tick the write came. Appends lines
 * "tick <seconds>" and "set <seconds>" to the file named by RTC_TIMING_LOG.
 * Plain C, loading nothing but libc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double monotonic_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void record(const char* what, double when) {
  const char* log = getenv("RTC_TIMING_LOG");
  if (log == NULL) return;
  char line[64];
  const int length = snprintf(line, sizeof line, "%s %.6f\n", what, when);
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  if (write(fd, line, (size_t)length) != length) abort();
  close(fd);
}

static int is_rtc(int fd) {
  char link[64], target[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 8 && strncmp(target, "/dev/rtc", 8) == 0;
}

static double last_tick = 0;

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  /* Nothing slow between the tick and the program's seeing it: the fd is
   * looked at before the read waits, and the log is written at the write. */
  const int rtc = fd > 2 && is_rtc(fd);
  const ssize_t got = real(fd, buffer, size);
  if (got > 0 && rtc) last_tick = monotonic_seconds();
  return got;
}

/* What read() becomes in a build with _FORTIFY_SOURCE. */
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
  if (size > buffer_size) abort();
  return read(fd, buffer, size);
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, void*);
  if (!real) real = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == RTC_SET_TIME) {
    const double when = monotonic_seconds();
    if (last_tick > 0) record("tick", last_tick);
    record("set", when);
  }
  return real(fd, request, argument);
}
