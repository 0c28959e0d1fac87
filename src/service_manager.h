#ifndef SKEWFIX_SERVICE_MANAGER_H_
#define SKEWFIX_SERVICE_MANAGER_H_

// Tells the service manager that started skewfix (systemd, for a unit of
// Type=notify) that the boot may go on, which it does once the system clock is
// right. Does nothing when not started so (no NOTIFY_SOCKET); saying it again
// is harmless.
void notifyReady();

#endif  // SKEWFIX_SERVICE_MANAGER_H_
