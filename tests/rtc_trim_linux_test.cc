#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rtc_trim_device.h"
#include "test_support.h"

namespace {

// A /sys/class/rtc and a /dev of the test's own, with the texts a 6.x kernel
// writes: "rtc-pcf85063 1-0051\n" for the name, "%ld\n" for the offset.
class LinuxRtcTrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("sys/rtc0"));
    // Stays empty: with no rtc0 node in it, a write that turns to the device fails with "No such
    // file or directory".
    std::filesystem::create_directories(dir_.file("dev"));
  }
  LinuxRtcTrim trim() { return LinuxRtcTrim("rtc0", dir_.file("sys"), dir_.file("dev")); }

  TemporaryDirectory dir_;
};

TEST_F(LinuxRtcTrimTest, ReadsTheNameAndTheOffsetAsTheKernelWritesThem) {
  writeBytes(dir_.file("sys/rtc0/name"), "rtc-pcf85063 1-0051\n");
  // The first row names std::pair because the element type is deduced from it; the bare braces
  // after it could not give one.
  for (const auto& [text, ppb] : {std::pair{"0\n", 0L}, {"-2170\n", -2170L}, {"273420\n", 273420L}}) {
    writeBytes(dir_.file("sys/rtc0/offset"), text);
    LinuxRtcTrim device = trim();
    std::string name;
    ASSERT_TRUE(device.readName(name).ok());
    // The line end is kept; trimChipOf takes names with or without it.
    EXPECT_EQ(name, "rtc-pcf85063 1-0051\n");
    Ppb read = 1;
    bool supported = false;
    ASSERT_TRUE(device.readTrim(read, supported).ok()) << text;
    EXPECT_TRUE(supported) << text;
    EXPECT_EQ(read, ppb) << text;
  }
}

TEST_F(LinuxRtcTrimTest, WritesTheOffsetAsOneLineOfPpb) {
  writeBytes(dir_.file("sys/rtc0/offset"), "-2170\n");
  ASSERT_TRUE(trim().writeTrim(-12207).ok());
  EXPECT_EQ(readBytes(dir_.file("sys/rtc0/offset")), "-12207\n");
}

TEST_F(LinuxRtcTrimTest, WithoutAnOffsetOrAnRtcThereIsNoTrim) {
  // An RTC whose driver has no offset (rtc_cmos), and no RTC at all.
  writeBytes(dir_.file("sys/rtc0/name"), "rtc_cmos 00:05\n");
  for (bool withRtc : {true, false}) {
    if (!withRtc) std::filesystem::remove_all(dir_.file("sys/rtc0"));
    LinuxRtcTrim device = trim();
    // Starts as "old" so that the second pass shows readName clearing the name when there is no
    // RTC.
    std::string name = "old";
    ASSERT_TRUE(device.readName(name).ok());
    EXPECT_EQ(name, withRtc ? "rtc_cmos 00:05\n" : "");
    Ppb ppb = 0;
    bool supported = true;
    ASSERT_TRUE(device.readTrim(ppb, supported).ok());
    EXPECT_FALSE(supported);
    const Status write = device.writeTrim(4069);
    ASSERT_FALSE(write.ok());
    // The path is that of the device, not of the sysfs offset: without an offset file, the write
    // is tried there.
    EXPECT_EQ(write.message(),
              "cannot set the RTC trim " + dir_.file("dev/rtc0") + ": No such file or directory");
  }
}

TEST_F(LinuxRtcTrimTest, AnOffsetThatIsNotANumberIsAnError) {
  // An empty offset file is an error, unlike a missing one. The last text, twenty nines, does not
  // fit in 64 bits.
  for (const char* text : {"", "abc\n", "12 ppb\n", "99999999999999999999\n"}) {
    writeBytes(dir_.file("sys/rtc0/offset"), text);
    Ppb ppb = 0;
    bool supported = false;
    const Status read = trim().readTrim(ppb, supported);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.message(),
              "cannot read the RTC trim " + dir_.file("sys/rtc0/offset") + ": not a number of ppb");
  }
}

// Under the shipped units /sys is read-only (ProtectKernelTunables=yes): the
// offset file reads but a write fails with EROFS, and the trim goes through
// the RTC device's RTC_PARAM_SET instead. Here in a mount namespace of the
// test's own, on a read-only tmpfs, with a /dev node that is a plain file,
// so that the ioctl the fallback makes fails with ENOTTY and names it.
TEST_F(LinuxRtcTrimTest, WhereSysIsReadOnlyTheTrimGoesThroughTheDevice) {
  const std::string root = dir_.file("ro");
  std::filesystem::create_directories(root);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uidMap;
    std::ofstream("/proc/self/gid_map") << gidMap;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", root.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    std::error_code error;
    std::filesystem::create_directories(root + "/sys/rtc0", error);
    std::filesystem::create_directories(root + "/dev", error);
    if (error) _exit(77);
    std::ofstream(root + "/sys/rtc0/offset") << "-4069\n";
    std::ofstream(root + "/dev/rtc0") << "";
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(77);
    LinuxRtcTrim device("rtc0", root + "/sys", root + "/dev");
    Ppb ppb = 0;
    bool supported = false;
    const bool read = device.readTrim(ppb, supported).ok() && supported && ppb == -4069;
    const Status write = device.writeTrim(-12207);
    const bool throughDevice =
        write.message() == "cannot set the RTC trim " + root + "/dev/rtc0: Inappropriate ioctl for device";
    _exit(read ? (throughDevice ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespace for a read-only /sys here";
  EXPECT_NE(WEXITSTATUS(status), 1) << "the read-only offset could not be read";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not go through the device";
}

}  // namespace
