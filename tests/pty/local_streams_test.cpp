// SPDX-License-Identifier: BSD-2-Clause
// The real platform's local stream sockets in a temporary directory: the
// directories and modes listen makes, a stale socket file replaced, a live
// one refused, a file that is no socket left alone, and a connection's
// bytes and end both ways.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "platform/real/real_platform.h"
#include "platform/real/unique_fd.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LocalStreamsTest : ::testing::Test {
  fs::path dir;
  RealPlatform platform{{}};

  void SetUp() override {
    char name[] = "/tmp/quastro-streams.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  static unsigned ModeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // A socket file as a run that ended leaves it: bound, then closed.
  static void LeaveStaleSocket(const fs::path& p) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    p.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  MonoTime soon() { return platform.now() + 2s; }
};

TEST_F(LocalStreamsTest, ListenMakesTheDirectoriesAndTheModes) {
  const fs::path path = dir / "run" / "quastro" / "dev-ttyUSB0.sock";
  const StreamOpened listener = platform.streamListen(path, "");
  ASSERT_FALSE(listener.error.failed()) << listener.error.text;
  EXPECT_TRUE(fs::is_socket(path));
  EXPECT_EQ(ModeOf(path), 0660u);
  // 0750 without a group too: the process's own group reads them.
  EXPECT_EQ(ModeOf(dir / "run"), 0750u);
  EXPECT_EQ(ModeOf(dir / "run" / "quastro"), 0750u);
  platform.streamClose(listener.id);
  EXPECT_FALSE(fs::exists(path));

  // With a group: the process's own, which it may give.
  const ::group* own = getgrgid(getgid());
  ASSERT_NE(own, nullptr);
  const std::string group = own->gr_name;
  ASSERT_FALSE(group.empty());
  const fs::path grouped = dir / "g" / "s.sock";
  const StreamOpened withGroup = platform.streamListen(grouped, group);
  ASSERT_FALSE(withGroup.error.failed()) << withGroup.error.text;
  EXPECT_EQ(ModeOf(dir / "g"), 0750u);
  EXPECT_EQ(platform.streamListen(dir / "h.sock", "no-such-group-quastro").error.kind,
            ErrorKind::kNotFound);
}

// The wait over keys and given streams: it runs to its deadline while the
// stream is quiet, and ends when bytes come, without a deadline, with the
// stream among those ready.
TEST_F(LocalStreamsTest, TheWaitOverStreamsEndsWhenOneIsReady) {
  const fs::path path = dir / "w.sock";
  const StreamOpened listener = platform.streamListen(path, "");
  ASSERT_FALSE(listener.error.failed());
  const StreamOpened client = platform.streamConnect(path, soon());
  ASSERT_FALSE(client.error.failed());
  ASSERT_EQ(platform.streamsReady({listener.id}, soon()).size(), 1u);
  const StreamOpened served = platform.streamAccept(listener.id);
  ASSERT_NE(served.id, kNoStream);

  std::vector<StreamId> ready;
  const MonoTime deadline = platform.now() + 30ms;
  platform.waitForActivityOrStreams(deadline, 0, {client.id}, ready);
  EXPECT_GE(platform.now(), deadline);
  EXPECT_TRUE(ready.empty());

  std::size_t sent = 0;
  ASSERT_FALSE(platform.streamSend(served.id, "{}\n", sent).failed());
  const MonoTime before = platform.now();
  platform.waitForActivityOrStreams(kForever, 0, {listener.id, client.id}, ready);
  EXPECT_EQ(ready, std::vector<StreamId>{client.id});
  EXPECT_LT(platform.now() - before, 1s);
  platform.streamClose(client.id);
  platform.streamClose(served.id);
  platform.streamClose(listener.id);
}

TEST_F(LocalStreamsTest, AStaleSocketIsReplacedALiveOneRefused) {
  const fs::path path = dir / "k.sock";
  LeaveStaleSocket(path);
  ASSERT_TRUE(fs::is_socket(path));
  EXPECT_EQ(platform.streamConnect(path, platform.now()).error.kind, ErrorKind::kNotListening);
  const StreamOpened first = platform.streamListen(path, "");
  ASSERT_FALSE(first.error.failed()) << first.error.text;

  RealPlatform other{{}};
  const StreamOpened second = other.streamListen(path, "");
  EXPECT_EQ(second.error.kind, ErrorKind::kInUse) << second.error.text;
  // The live one still serves.
  const StreamOpened client = other.streamConnect(path, soon());
  ASSERT_FALSE(client.error.failed()) << client.error.text;
  EXPECT_EQ(platform.streamsReady({first.id}, soon()), std::vector<StreamId>{first.id});
  EXPECT_NE(platform.streamAccept(first.id).id, kNoStream);

  // A file that is no socket is not replaced.
  const fs::path file = dir / "plain";
  std::ofstream(file) << "x";
  EXPECT_TRUE(platform.streamListen(file, "").error.failed());
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(platform.streamConnect(dir / "none.sock", soon()).error.kind, ErrorKind::kNotFound);
}

TEST_F(LocalStreamsTest, BytesBothWaysThenTheEnd) {
  const fs::path path = dir / "s.sock";
  const StreamOpened listener = platform.streamListen(path, "");
  ASSERT_FALSE(listener.error.failed());
  EXPECT_EQ(platform.streamAccept(listener.id).id, kNoStream);  // none waiting: at once
  const StreamOpened client = platform.streamConnect(path, soon());
  ASSERT_FALSE(client.error.failed());
  ASSERT_EQ(platform.streamsReady({listener.id}, soon()).size(), 1u);
  const StreamOpened served = platform.streamAccept(listener.id);
  ASSERT_NE(served.id, kNoStream);

  std::size_t sent = 0;
  ASSERT_FALSE(platform.streamSend(client.id, "{\"class\":\"PAGE\"}\n", sent).failed());
  EXPECT_EQ(sent, 17u);
  ASSERT_EQ(platform.streamsReady({listener.id, served.id}, soon()), std::vector<StreamId>{served.id});
  std::string in;
  ASSERT_FALSE(platform.streamReceive(served.id, in).failed());
  EXPECT_EQ(in, "{\"class\":\"PAGE\"}\n");
  // Nothing waiting: nothing taken, no wait; the deadline passes empty.
  EXPECT_FALSE(platform.streamReceive(served.id, in).failed());
  EXPECT_TRUE(platform.streamsReady({served.id}, platform.now() + 20ms).empty());

  // A client that reads nothing: the socket takes what it holds, then no
  // more, and the send returns at once.
  std::string big(1 << 20, 'x');
  ASSERT_FALSE(platform.streamSend(served.id, big, sent).failed());
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, big.size());

  platform.streamClose(client.id);
  EXPECT_EQ(platform.streamSend(served.id, "more", sent).kind, ErrorKind::kEnded);
  platform.streamClose(served.id);
}

// The one wait: a registered service is served from inside a wait for
// nothing but the time, which still runs to its deadline; a service's due
// instant wakes it too. An accepted connection names its peer's user.
TEST_F(LocalStreamsTest, EveryWaitServesTheRegisteredStreams) {
  const std::string path = (dir / "k.sock").string();
  const StreamOpened listener = platform.streamListen(path, "");
  ASSERT_FALSE(listener.error.failed()) << listener.error.text;
  struct Service : StreamService {
    Platform& platform;
    StreamId listener;
    std::vector<StreamOpened> taken;
    int calls = 0;
    MonoTime due = kForever;
    Service(Platform& p, StreamId l) : platform(p), listener(l) {}
    std::vector<StreamId> servedStreams() const override { return {listener}; }
    MonoTime serviceDue() const override { return due; }
    void serveStreams() override {
      ++calls;
      if (platform.now() >= due) due = kForever;
      for (StreamOpened o; (o = platform.sockets().streamAccept(listener)).id != kNoStream;) {
        std::size_t sent = 0;
        platform.sockets().streamSend(o.id, "hello\n", sent);
        taken.push_back(o);
      }
    }
  } service(platform, listener.id);
  platform.serveStreamsInWaits(&service);
  const StreamOpened client = platform.streamConnect(path, soon());
  ASSERT_FALSE(client.error.failed());
  const MonoTime deadline = platform.now() + 50ms;
  platform.waitForActivity(deadline, 0);
  EXPECT_GE(platform.now(), deadline);
  ASSERT_EQ(service.taken.size(), 1u);
  EXPECT_EQ(service.taken[0].peerUser, static_cast<long>(::getuid()));
  std::string in;
  EXPECT_FALSE(platform.streamReceive(client.id, in).failed());
  EXPECT_EQ(in, "hello\n");

  const int before = service.calls;
  service.due = platform.now() + 10ms;
  platform.waitForActivity(platform.now() + 50ms, 0);
  EXPECT_EQ(service.calls, before + 1);
  EXPECT_EQ(service.due, kForever);
  platform.serveStreamsInWaits(nullptr);
  platform.streamClose(client.id);
  platform.streamClose(service.taken[0].id);
  platform.streamClose(listener.id);
}

}  // namespace
}  // namespace quastro
