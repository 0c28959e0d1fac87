/* Test-only LD_PRELOAD library: stands in for the clock and makes file and
 * clock calls fail, or kills the process, where a test asks it to. Built only
 * with the tests; the program knows nothing of it. Plain C, so that it loads
 * nothing but libc into the process it is measured in.
 *
 *   SKEWFIX_STEP_LOG=FILE  clock steps succeed without touching the clock,
 *                          and each is appended to FILE as a line "<seconds>",
 *                          or "<seconds>.<nine decimals>" for a step with a
 *                          fraction of a second (ADJ_NANO); so are slews
 *                          (adjtime's ADJ_OFFSET_SINGLESHOT), as
 *                          "slew <microseconds>"; the hardware clock is hidden
 *                          (/dev/rtc* absent)
 *   SKEWFIX_PENDING_SLEW=MICROSECONDS  with SKEWFIX_STEP_LOG: the slew the
 *                          kernel has still to apply, until the program
 *                          sets one (0 without it); a step drops it and
 *                          marks the clock unsynchronised, as Linux does
 *   SKEWFIX_FREQUENCY=FREQ  with SKEWFIX_STEP_LOG: the kernel's frequency
 *                          (timex.freq) until the program sets one (0 without
 *                          it); a setting (ADJ_FREQUENCY) is kept, read back
 *                          with modes 0, and logged as "frequency <freq>" in
 *                          SKEWFIX_FREQUENCY_LOG when that is set
 *   SKEWFIX_BOOT_ID=ID     /proc/sys/kernel/random/boot_id reads "ID\n"
 *   SKEWFIX_FAULT=CALL=ERRNO   CALL (read, write, fsync, rename, step: every
 *                          clock_adjtime, freq: setting the frequency, rtc:
 *                          opening the hardware clock) fails with ERRNO
 *                          (ENOSPC, EIO, EXDEV, EROFS, EPERM, EINVAL, EACCES,
 *                          EBUSY)
 *   SKEWFIX_FAULT=rtc-busy=N   the first N opens of /dev/rtc0 fail with EBUSY,
 *                          as while hwclock holds it; then as without it
 *   SKEWFIX_FAULT=kill-after-write|kill-at-step|kill-before-rename|kill-after-rename
 *                          SIGKILL at that point
 *   SKEWFIX_FAULT=slow-step    each step takes 300 ms after it is logged
 *   SKEWFIX_FAULT=slow-step,CALL=ERRNO  both
 *   SKEWFIX_FAKE_TIME=SECONDS  with SKEWFIX_STEP_LOG: the system clock
 *                          (CLOCK_REALTIME) reads SECONDS since 1970 at the
 *                          process's first reading, runs on at the real rate,
 *                          and moves with each faked step, as a stepped clock does
 *   SKEWFIX_FAKE_SYNC=1    reading the clock's status (clock_adjtime with modes
 *                          0) says network time keeps it, until a faked
 *                          step; otherwise, under
 *                          SKEWFIX_STEP_LOG, it says nothing does, whatever
 *                          this machine's own state
 *
 * Only reads and writes of descriptors above 2 are touched, so the console
 * still works.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

static const char* fault(void) {
  const char* value = getenv("SKEWFIX_FAULT");
  if (value == NULL) return "";
  /* After "slow-step,", the fault that goes with it. */
  return strncmp(value, "slow-step,", 10) == 0 ? value + 10 : value;
}

static int slow_steps(void) {
  const char* value = getenv("SKEWFIX_FAULT");
  return value != NULL && strncmp(value, "slow-step", 9) == 0 &&
         (value[9] == '\0' || value[9] == ',');
}

/* The errno that CALL is to fail with, or 0. */
static int injected_error(const char* call) {
  static const struct {
    const char* name;
    int value;
  } errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EXDEV", EXDEV},  {"EROFS", EROFS},
                {"EPERM", EPERM},   {"EINVAL", EINVAL}, {"EACCES", EACCES},
                {"EBUSY", EBUSY}};
  const char* wanted = fault();
  const size_t length = strlen(call);
  if (strncmp(wanted, call, length) != 0 || wanted[length] != '=') return 0;
  for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
    if (strcmp(wanted + length + 1, errors[i].name) == 0) return errors[i].value;
  }
  fprintf(stderr, "fault_injection: unknown errno in %s\n", wanted);
  abort();
}

static void kill_if(const char* point) {
  if (strcmp(fault(), point) == 0) kill(getpid(), SIGKILL);
}

static ssize_t real_write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, data, size);
}

/* A descriptor that reads `text`, as a file in /proc would. */
static int text_file(const char* text) {
  const int fd = memfd_create("fault_injection", MFD_CLOEXEC);
  const size_t length = strlen(text);
  if (fd < 0 || real_write(fd, text, length) != (ssize_t)length || lseek(fd, 0, SEEK_SET) != 0) {
    abort();
  }
  return fd;
}

/* The hardware clock is never touched: absent, or failing as asked. */
static int open_file(const char* name, const char* path, int flags, mode_t mode) {
  static long busy_opens = -1;
  if (busy_opens < 0) {
    busy_opens = strncmp(fault(), "rtc-busy=", 9) == 0 ? atol(fault() + 9) : 0;
  }
  if (strcmp(path, "/dev/rtc0") == 0 && busy_opens > 0) {
    --busy_opens;
    errno = EBUSY;
    return -1;
  }
  if (getenv("SKEWFIX_STEP_LOG") && strncmp(path, "/dev/rtc", 8) == 0) {
    const int error = injected_error("rtc");
    errno = error ? error : ENOENT;
    return -1;
  }
  const char* boot_id = getenv("SKEWFIX_BOOT_ID");
  if (boot_id != NULL && strcmp(path, "/proc/sys/kernel/random/boot_id") == 0) {
    char text[128];
    snprintf(text, sizeof text, "%s\n", boot_id);
    return text_file(text);
  }
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  return real(path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) {
    const int error = injected_error("write");
    if (error) {
      errno = error;
      return -1;
    }
  }
  const ssize_t written = real_write(fd, data, size);
  if (fd > 2) kill_if("kill-after-write");
  return written;
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const int error = fd > 2 ? injected_error("read") : 0;
  if (error) {
    errno = error;
    return -1;
  }
  return real(fd, buffer, size);
}

/* What read() becomes in a build with _FORTIFY_SOURCE. */
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
  if (size > buffer_size) abort();
  return read(fd, buffer, size);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int error = injected_error("fsync");
  if (error) {
    errno = error;
    return -1;
  }
  return real(fd);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int error = injected_error("rename");
  if (error) {
    errno = error;
    return -1;
  }
  kill_if("kill-before-rename");
  const int result = real(from, to);
  kill_if("kill-after-rename");
  return result;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_file("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_file("open64", path, flags, mode);
}

/* Nanoseconds the faked clock is ahead of the real one (SKEWFIX_FAKE_TIME). */
static long long fake_clock_ahead = 0;
static int fake_clock_set = 0;

static long long nanos_of(const struct timespec* time) {
  return (long long)time->tv_sec * 1000000000LL + time->tv_nsec;
}

int clock_gettime(clockid_t clock, struct timespec* time) {
  static int (*real)(clockid_t, struct timespec*);
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, time);
  const char* fake_time = getenv("SKEWFIX_FAKE_TIME");
  if (result != 0 || clock != CLOCK_REALTIME || fake_time == NULL ||
      getenv("SKEWFIX_STEP_LOG") == NULL) {
    return result;
  }
  if (!fake_clock_set) {
    fake_clock_ahead += (long long)(strtold(fake_time, NULL) * 1e9L) - nanos_of(time);
    fake_clock_set = 1;
  }
  const long long now = nanos_of(time) + fake_clock_ahead;
  time->tv_sec = now / 1000000000LL - (now % 1000000000LL < 0);
  time->tv_nsec = now - (long long)time->tv_sec * 1000000000LL;
  return result;
}

int clock_adjtime(clockid_t clock, struct timex* change) {
  static int (*real)(clockid_t, struct timex*);
  if (!real) real = (int (*)(clockid_t, struct timex*))dlsym(RTLD_NEXT, "clock_adjtime");
  const int error = injected_error("step");
  if (error) {
    errno = error;
    return -1;
  }
  const char* log = getenv("SKEWFIX_STEP_LOG");
  const char* sync = getenv("SKEWFIX_FAKE_SYNC");
  static int stepped = 0; /* a faked step sets STA_UNSYNC */
  static long frequency = 0;
  static int frequency_read = 0;
  if (!frequency_read) {
    const char* given = getenv("SKEWFIX_FREQUENCY");
    frequency = given ? atol(given) : 0;
    frequency_read = 1;
  }
  if (change->modes == 0 && (log != NULL || sync != NULL)) {
    const int synchronised = sync != NULL && strcmp(sync, "1") == 0 && !stepped;
    const int result = real(clock, change);
    if (result == -1) return result;
    change->status = synchronised ? change->status & ~STA_UNSYNC : change->status | STA_UNSYNC;
    if (log != NULL) change->freq = frequency;
    return synchronised ? TIME_OK : TIME_ERROR;
  }
  if (change->modes & ADJ_FREQUENCY) {
    const int freq_error = injected_error("freq");
    if (freq_error) {
      errno = freq_error;
      return -1;
    }
  }
  if (log == NULL) return real(clock, change);
  static long long pending = -1; /* microseconds of slew left, once read */
  if (pending == -1) {
    const char* given = getenv("SKEWFIX_PENDING_SLEW");
    pending = given ? atoll(given) : 0;
  }
  char line[48];
  int length = 0;
  if ((change->modes & ADJ_OFFSET_SS_READ) == ADJ_OFFSET_SINGLESHOT) {
    length = snprintf(line, sizeof line, "slew %lld\n", (long long)change->offset);
    const long long set = change->offset;
    change->offset = pending;
    pending = set;
  } else if ((change->modes & ADJ_OFFSET_SS_READ) == ADJ_OFFSET_SS_READ) {
    change->offset = pending;
    return TIME_OK;
  } else if (change->modes & ADJ_SETOFFSET) {
    /* Linux's ntp_clear: the pending slew is dropped, the clock unsynchronised. */
    pending = 0;
    stepped = 1;
    {
      const long long scale = (change->modes & ADJ_NANO) ? 1 : 1000;
      fake_clock_ahead += (long long)change->time.tv_sec * 1000000000LL +
                          (long long)change->time.tv_usec * scale;
    }
    /* tv_sec rounded down and tv_usec nanoseconds (microseconds without
     * ADJ_NANO) in [0, 1 s): -0.25 s is -1 s and 750000000 ns. */
    length = snprintf(line, sizeof line, "%lld\n", (long long)change->time.tv_sec);
    if (change->time.tv_usec != 0) {
      const long long scale = (change->modes & ADJ_NANO) ? 1 : 1000;
      const long long total = (long long)change->time.tv_sec * 1000000000LL +
                              (long long)change->time.tv_usec * scale;
      const long long size = total < 0 ? -total : total;
      length = snprintf(line, sizeof line, "%s%lld.%09lld\n", total < 0 ? "-" : "",
                        size / 1000000000LL, size % 1000000000LL);
    }
  } else if (change->modes == ADJ_FREQUENCY) {
    /* As the kernel does (MAXFREQ_SCALED): at most 500 ppm either way. */
    const long most = 500L << 16;
    frequency = change->freq > most ? most : change->freq < -most ? -most : change->freq;
    /* Every run sets it: logged apart, so the step log shows the moves alone. */
    log = getenv("SKEWFIX_FREQUENCY_LOG");
    if (log == NULL) return TIME_OK;
    length = snprintf(line, sizeof line, "frequency %ld\n", (long)change->freq);
  } else {
    return real(clock, change);
  }
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || real_write(fd, line, (size_t)length) != length) abort();
  close(fd);
  /* After the log line, so that a test can see the step is under way. */
  if (slow_steps()) usleep(300 * 1000);
  kill_if("kill-at-step");
  return TIME_OK;
}
