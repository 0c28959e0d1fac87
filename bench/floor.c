/* The floor for the cost of a run: the same job's system calls with nothing
 * else, in C. It takes the lock, reads the clock and time.dat, prints the
 * banner, writes and syncs the new state, steps the clock, renames the new
 * state into place and syncs the directory. The arithmetic is a rough
 * double-precision stand-in; only its cost matters here. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

static const char banner[] =
    "                  **************SKEWFIX**************** \n"
    "* This is a program designed to adjust the clock.                             *\n"
    "* Use skewfix.exe  for normal use but add some extra patter                   *\n"
    "*           e.g. skewfix.exe adjust                                           *\n"
    "* to adjust the settings.                                                     *\n"
    "*                                                                             *\n"
    "* As the program resets the time there is a chance that the clock will        *\n"
    "* be a second out if the computer is opened a number of times a day and       *\n"
    "* skewfix.exe is started from the start folder and not from kick.exe or       *\n"
    "* manually after startup.                                                     *\n"
    "*                                                                             *\n"
    "* skewfix for Linux, in C++. It steps the system clock, so run it as root.    *\n"
    "* The state it keeps is time.dat in the current directory. See skewfix(8).    *\n"
    "\n";

int main(void) {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (write(1, banner, sizeof banner - 1) < 0) return 1;

  char text[4096] = {0};
  int in = open("time.dat", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0 || read(in, text, sizeof text - 1) < 0) return 1;
  close(in);
  char* end = NULL;
  long long last = strtoll(text, &end, 10);
  double rate = strtod(end, NULL);
  long long adjustment = (long long)((now.tv_sec - last) * rate / 86400 + 0.499);

  char state[512];
  int length = snprintf(state, sizeof state,
                        "%lld\r\n%f\r\nThe above two numbers represent time at last adjustment and\r\n"
                        "the rate used for adjustment.\r\nDays since last adjustment: %f\r\n"
                        "The adjustment made was: %lld",
                        (long long)now.tv_sec + adjustment, rate, (now.tv_sec - last) / 86400.0,
                        adjustment);
  unlink("time.dat.new");
  int out = open("time.dat.new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0 || write(out, state, (size_t)length) != length || fsync(out) != 0) return 1;
  close(out);
  struct timex step;
  memset(&step, 0, sizeof step);
  step.modes = ADJ_SETOFFSET | ADJ_NANO;
  step.time.tv_sec = adjustment;
  if (clock_adjtime(CLOCK_REALTIME, &step) < 0) return 1;
  if (rename("time.dat.new", "time.dat") != 0) return 1;
  fsync(dir);
  return write(1, "\nFinished\n", 10) == 10 ? 0 : 1;
}
