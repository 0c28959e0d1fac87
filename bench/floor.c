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

/* A banner of the program's size: thirteen boxed lines and an empty one. */
static void print_banner(void) {
  char banner[14 * 80];
  memset(banner, '*', sizeof banner);
  for (int line = 1; line <= 14; ++line) banner[line * 80 - 1] = '\n';
  if (write(1, banner, sizeof banner) < 0) exit(1);
}

int main(void) {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  print_banner();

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
