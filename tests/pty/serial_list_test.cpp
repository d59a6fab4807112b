// SPDX-License-Identifier: BSD-2-Clause
// The list of serial devices, found on a fake tree in a temporary folder:
// plain files and links stand in for the device nodes and the adapters'
// links.
#include "platform/real/serial_list.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/real/serial_posix.h"
#include "platform/real/unique_fd.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;

struct FakeDev : ::testing::Test {
  fs::path root;
  SerialListRoots roots;
  void SetUp() override {
    char name[] = "/tmp/quastro-dev-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    roots.devices = (root / "dev").string();
    roots.byId = (root / "dev/serial/by-id").string();
  }
  void TearDown() override { fs::remove_all(root); }
  void device(const std::string& name, mode_t mode = 0660) {
    fs::path p = root / "dev" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p).put('\0');
    chmod(p.c_str(), mode);
  }
  void link(const std::string& name, const std::string& target) {
    fs::path p = root / "dev" / name;
    fs::create_directories(p.parent_path());
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
  }
  std::string at(const std::string& name) const { return (root / "dev" / name).string(); }
};

TEST_F(FakeDev, AdaptersLinksFirstThenTheDevicesInNaturalOrder) {
  for (const char* name : {"ttyS10", "ttyS2", "ttyS0", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty0",
                           "tty", "ttyS", "ttySx1", "ttyUSB0.lock", "console", "null", "pts/0"})
    device(name);
  link("serial/by-id/usb-FTDI_cable_A10-if00-port0", "../../ttyUSB1");
  link("serial/by-id/usb-FTDI_cable_A9-if00-port0", "../../ttyUSB0");
  link("serial/by-id/usb-modem-if00", at("ttyACM0"));  // an absolute link
  link("ttyS3", "ttyS2");                                 // a node's second name
  link("ttyS4", "missing");                               // leads nowhere: left out

  const std::vector<SerialDeviceEntry> want = {
      {at("serial/by-id/usb-FTDI_cable_A9-if00-port0"), at("ttyUSB0"), true},
      {at("serial/by-id/usb-FTDI_cable_A10-if00-port0"), at("ttyUSB1"), true},
      {at("serial/by-id/usb-modem-if00"), at("ttyACM0"), true},
      {at("ttyS0"), "", true},
      {at("ttyS2"), "", true},
      {at("ttyS3"), at("ttyS2"), true},
      {at("ttyS10"), "", true},
      {at("ttyUSB0"), "", true},
      {at("ttyUSB1"), "", true},
      {at("ttyACM0"), "", true},
  };
  const std::vector<SerialDeviceEntry> got = ListSerialDevices(roots);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path) << i;
    EXPECT_EQ(got[i].target, want[i].target) << i;
  }
}

TEST_F(FakeDev, UsableWhenTheUserMayReadAndWrite) {
  device("ttyS0", 0600);
  device("ttyS1", 0000);
  device("ttyS2", 0400);
  std::vector<SerialDeviceEntry> got = ListSerialDevices(roots);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].usable);
  // The superuser may open anything the mode forbids.
  const bool root_user = geteuid() == 0;
  EXPECT_EQ(got[1].usable, root_user);
  EXPECT_EQ(got[2].usable, root_user);
}

// A console is marked by the rule every opening follows (here the test's own
// list of consoles, which names a pseudo-terminal of this test): by the
// device a link leads to, and never only by a name that looks like one.
TEST_F(FakeDev, AConsoleIsMarkedAsOpeningsWouldRefuseIt) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master);
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const std::string pty = ptsname(master.get());
  link("ttyS1", pty);
  link("serial/by-id/usb-console-if00", pty);
  device("ttyS0");
  std::ofstream(root / "consoles") << pty << "\n";
  ASSERT_EQ(setenv(kTestConsolesVariable, (root / "consoles").c_str(), 1), 0);
  const std::vector<SerialDeviceEntry> got = ListSerialDevices(roots);
  unsetenv(kTestConsolesVariable);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].systemConsole) << got[0].path;   // the by-id link
  EXPECT_FALSE(got[1].systemConsole) << got[1].path;  // a file named ttyS0
  EXPECT_TRUE(got[2].systemConsole) << got[2].path;   // ttyS1
}

TEST_F(FakeDev, NoFoldersNoDevices) {
  EXPECT_TRUE(ListSerialDevices(roots).empty());
  device("ttyS0");  // no by-id folder: no adapter plugged in
  EXPECT_EQ(ListSerialDevices(roots).size(), 1u);
}

TEST(NaturalOrder, NumbersCompareByTheirValue) {
  const std::vector<std::string> sorted = {"", "a", "ttyS", "ttyS1", "ttyS01", "ttyS2", "ttyS9",
                                           "ttyS10", "ttyS10a", "ttyS10b2", "ttyS10b10", "ttyT"};
  for (std::size_t i = 0; i < sorted.size(); ++i)
    for (std::size_t j = 0; j < sorted.size(); ++j)
      EXPECT_EQ(NaturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " / " << sorted[j];
}

}  // namespace
}  // namespace quastro
