#ifndef SKEWFIX_TESTS_TEST_SUPPORT_H_
#define SKEWFIX_TESTS_TEST_SUPPORT_H_

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

// A directory of its own for one test, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skewfix-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A directory standing for the root of a machine's /sys, with the files the
// kernel shows, as they read on the machines named.
class SysTree {
 public:
  void add(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root() + path).parent_path());
    std::ofstream(root() + path, std::ios::binary) << text;
  }
  void directory(const std::string& path) { std::filesystem::create_directories(root() + path); }
  std::string root() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
};

// The bytes of a file, or nothing when it cannot be opened.
inline std::optional<std::string> readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Central European time with its summer time as the local zone (TZ), without
// needing tzdata, for as long as it lives.
class CentralEuropeanTime {
 public:
  CentralEuropeanTime() {
    const char* old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) oldZone_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~CentralEuropeanTime() {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  CentralEuropeanTime(const CentralEuropeanTime&) = delete;
  CentralEuropeanTime& operator=(const CentralEuropeanTime&) = delete;

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

#endif  // SKEWFIX_TESTS_TEST_SUPPORT_H_
