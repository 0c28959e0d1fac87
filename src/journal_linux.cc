#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "journal.h"

namespace {

// sd_journal_sendv succeeds without a word when this is missing.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

}  // namespace

bool SystemJournal::send(const JournalEntry& entry) {
  std::vector<std::string> fields = {"MESSAGE=" + entry.message,
                                     "PRIORITY=" + std::to_string(entry.priority),
                                     "SYSLOG_IDENTIFIER=skewfix"};
  fields.insert(fields.end(), entry.fields.begin(), entry.fields.end());
  std::vector<iovec> parts;
  for (std::string& field : fields) parts.push_back({field.data(), field.size()});
  if (access(kJournalSocket, F_OK) == 0 &&
      sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) {
    return true;
  }

  // No journal (not booted with systemd, or its socket out of reach).
  openlog("skewfix", LOG_PID, LOG_DAEMON);
  syslog(entry.priority, "%s", entry.message.c_str());
  closelog();
  return false;
}

bool SystemJournal::carriesStandardError() {
  // systemd sets JOURNAL_STREAM to "device:inode" of the stream it connects
  // to the journal; standard error is that stream only if they match.
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat error {};
  if (stream == nullptr || fstat(2, &error) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         device == static_cast<unsigned long long>(error.st_dev) &&
         inode == static_cast<unsigned long long>(error.st_ino);
}
