#include <systemd/sd-daemon.h>

#include "service_manager.h"

void notifyReady() {
  // A failure cannot be helped: systemd then waits for the run to end instead.
  sd_notify(0, "READY=1");
}
