#ifndef SKEWFIX_STATUS_H_
#define SKEWFIX_STATUS_H_

#include <string>
#include <utility>

// The outcome of an operation with an effect: success, or a message that
// names what failed, why, and what the user can do about it.
class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : message_(std::move(message)) {
    if (message_.empty()) message_ = "unknown error";
  }

  std::string message_;
};

#endif  // SKEWFIX_STATUS_H_
