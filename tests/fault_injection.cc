// Test-only LD_PRELOAD library: stands in for the clock and makes file and
// clock calls fail, or kills the process, where a test asks it to. Built only
// with the tests; the program knows nothing of it.
//
//   SKEWFIX_STEP_LOG=FILE  clock steps succeed without touching the clock,
//                          and each is appended to FILE as a line "<seconds>";
//                          the hardware clock is hidden (/dev/rtc* absent)
//   SKEWFIX_FAULT=CALL=ERRNO   CALL (write, fsync, rename, step, rtc: opening
//                          the hardware clock) fails with ERRNO (ENOSPC, EIO,
//                          EXDEV, EROFS, EPERM, EINVAL)
//   SKEWFIX_FAULT=kill-after-write|kill-at-step|kill-before-rename|kill-after-rename
//                          SIGKILL at that point
//   SKEWFIX_FAULT=slow-step    each step takes 300 ms
//
// Only writes to descriptors above 2 are touched, so the console still works.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string fault() {
  const char* value = std::getenv("SKEWFIX_FAULT");
  return value ? value : "";
}

// The errno that CALL is to fail with, or 0.
int injectedError(const char* call) {
  const std::string wanted = fault();
  const std::string prefix = std::string(call) + "=";
  if (wanted.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string name = wanted.substr(prefix.size());
  static const struct {
    const char* name;
    int value;
  } errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EXDEV", EXDEV},
                {"EROFS", EROFS},   {"EPERM", EPERM}, {"EINVAL", EINVAL}, {"EACCES", EACCES}};
  for (const auto& error : errors) {
    if (name == error.name) return error.value;
  }
  std::fprintf(stderr, "fault_injection: unknown errno %s\n", name.c_str());
  std::abort();
}

void killIf(const char* point) {
  if (fault() == point) ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

ssize_t realWrite(int fd, const void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, size);
}

// The hardware clock is never touched: absent, or failing as asked.
int openFile(const char* name, const char* path, int flags, mode_t mode) {
  if (std::getenv("SKEWFIX_STEP_LOG") && std::strncmp(path, "/dev/rtc", 8) == 0) {
    const int error = injectedError("rtc");
    errno = error ? error : ENOENT;
    return -1;
  }
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
  static const auto realOpen64 = next<int (*)(const char*, int, ...)>("open64");
  return (std::strcmp(name, "open") == 0 ? realOpen : realOpen64)(path, flags, mode);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) {
    if (const int error = injectedError("write")) {
      errno = error;
      return -1;
    }
  }
  const ssize_t written = realWrite(fd, data, size);
  if (fd > 2) killIf("kill-after-write");
  return written;
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (const int error = injectedError("fsync")) {
    errno = error;
    return -1;
  }
  return real(fd);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (const int error = injectedError("rename")) {
    errno = error;
    return -1;
  }
  killIf("kill-before-rename");
  const int result = real(from, to);
  killIf("kill-after-rename");
  return result;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return openFile("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return openFile("open64", path, flags, mode);
}

int clock_adjtime(clockid_t clock, struct timex* change) {
  static const auto real = next<int (*)(clockid_t, struct timex*)>("clock_adjtime");
  if (const int error = injectedError("step")) {
    errno = error;
    return -1;
  }
  const char* log = std::getenv("SKEWFIX_STEP_LOG");
  if (log == nullptr || !(change->modes & ADJ_SETOFFSET)) return real(clock, change);

  if (fault() == "slow-step") ::usleep(300 * 1000);
  const std::string line = std::to_string(change->time.tv_sec) + "\n";
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || realWrite(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::abort();
  }
  ::close(fd);
  killIf("kill-at-step");
  return TIME_OK;
}

}  // extern "C"
