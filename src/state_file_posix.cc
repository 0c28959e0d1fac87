#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "state_file.h"

namespace {

std::string describeError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Creates `path` afresh with `text` and syncs it to disk; on failure errno
// says why. The file is readable by all whatever the umask: the time is no
// secret, and --status reads it as a plain user.
bool writeDurably(const std::string& path, const std::string& text) {
  constexpr mode_t kReadableByAll = 0644;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kReadableByAll);
  if (fd < 0) return false;
  const bool written =
      ::fchmod(fd, kReadableByAll) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = errno;
  if (::close(fd) != 0 && written) return false;
  errno = writeError;
  return written;
}

}  // namespace

namespace {

// The directory's full path, for messages that say where the state is ("." is
// no help in a boot log); as given if it cannot be resolved.
std::string fullPath(const std::string& directory) {
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return directory;
  std::string path = resolved;
  std::free(resolved);
  return path;
}

}  // namespace

// For time.dat, the two numbers that matter sit at the start; a larger file is
// not a state file anyone wrote, and reading all of it would only slow the boot.
StateFile::StateFile(const std::string& directory, const char* name, std::size_t mostBytesRead)
    : directory_(fullPath(directory)),
      path_(directory_ + "/" + name),
      stagedPath_(path_ + ".new"),
      mostBytesRead_(mostBytesRead) {}

StateFile::~StateFile() {
  releaseSignals();
  if (lockFd_ >= 0) ::close(lockFd_);
}

Status StateFile::lock() {
  lockFd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ < 0) return Status::Error(describeError("cannot open the directory", directory_));
  // Not waiting: a boot must not hang behind 'skewfix adjust' sitting at its
  // question. The run that gives way changes nothing, and the drift it would
  // have corrected is corrected in full by the next run.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Status::Error("another skewfix run is working in " + directory_ +
                           " (perhaps 'skewfix adjust' waiting for an answer); nothing was "
                           "changed: try again once it has finished");
    }
    return Status::Error(describeError("cannot lock the directory", directory_));
  }
  return Status::Ok();
}

Status StateFile::read(std::optional<std::string>& text) {
  text.reset();
  // O_NONBLOCK: a FIFO in its place must not hold up the boot.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return Status::Ok();  // no state yet
  const auto failed = [&](int error) {
    if (fd >= 0) ::close(fd);
    errno = error;
    return Status::Error(describeError("cannot read", path_));
  };
  if (fd < 0) return failed(errno);

  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  std::string stored;
  if (S_ISREG(info.st_mode)) {  // anything else, a FIFO say, holds nothing
    char buffer[4096];
    while (stored.size() < mostBytesRead_) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return failed(errno);
      if (got == 0) break;
      stored.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  text = std::move(stored);
  return Status::Ok();
}

Status StateFile::stage(const std::string& text) {
  // rename() cannot put a file over a directory; find that out before the
  // clock is stepped rather than after.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return Status::Error("cannot replace " + path_ +
                         ": it is a directory; move it out of the way");
  }

  holdSignals();
  // A file left by a run that was killed is stale: start afresh. On a
  // read-only file system unlink fails with EROFS before it looks for the
  // file, so a failure names a stale file only where there is one; where
  // there is none, the write below says what is wrong.
  if (::unlink(stagedPath_.c_str()) != 0 && errno != ENOENT) {
    const int unlinkError = errno;
    struct stat staged {};
    if (::lstat(stagedPath_.c_str(), &staged) == 0) {
      errno = unlinkError;
      return Status::Error(describeError("cannot remove the stale", stagedPath_));
    }
  }
  if (!writeDurably(stagedPath_, text)) {
    const Status error = Status::Error(describeError("cannot write", stagedPath_));
    ::unlink(stagedPath_.c_str());
    return error;
  }
  return Status::Ok();
}

Status StateFile::commit() {
  if (::rename(stagedPath_.c_str(), path_.c_str()) != 0) {
    return Status::Error(describeError("cannot replace", path_) + " with " + stagedPath_);
  }
  // Make the rename itself durable before anything can end the process. The
  // new name is in place whatever this says, so there is nothing to undo if
  // it fails.
  const int directory = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  // The correction is made and recorded. A signal held since the stage asked
  // the run to stop, and it is about to; let through now, it would only turn
  // a completed correction into a failure (status 143 and a failed unit at a
  // shutdown during the RTC wait). So it is taken and dropped, rather than
  // held to the end, which would leave the same failure at the destructor.
  dropHeldSignals();
  releaseSignals();
  return Status::Ok();
}

// A signal held since the stage stays held until the store ends: the run
// then has said why it failed, which the signal would otherwise cut short.
void StateFile::discard() { ::unlink(stagedPath_.c_str()); }

void StateFile::holdSignals() {
  if (signalsHeld_) return;
  sigset_t all;
  sigfillset(&all);
  signalsHeld_ = ::sigprocmask(SIG_BLOCK, &all, &signalsBefore_) == 0;
}

void StateFile::dropHeldSignals() {
  if (!signalsHeld_) return;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    // One held before the run is not this run's to drop.
    if (::sigismember(&signalsBefore_, signal) == 1) ::sigdelset(&pending, signal);
  }
  const timespec noWait{};
  while (::sigtimedwait(&pending, nullptr, &noWait) > 0 || errno == EINTR) {
  }
}

void StateFile::releaseSignals() {
  if (!signalsHeld_) return;
  signalsHeld_ = false;
  ::sigprocmask(SIG_SETMASK, &signalsBefore_, nullptr);  // a held signal is delivered now
}
