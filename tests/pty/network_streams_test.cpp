// SPDX-License-Identifier: BSD-2-Clause
// The real platform's TCP listeners on the loopback: a connection taken in
// the one wait, its bytes and end both ways as a local stream's; a port
// another listener holds refused as kInUse; an address that is no number
// refused; an IPv6 listener that takes no IPv4 connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/real/real_platform.h"
#include "platform/real/unique_fd.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;

struct NetworkStreamsTest : ::testing::Test {
  RealPlatform platform{{}};

  // A listener on a free port of 127.0.0.1 (tried at a few random ones).
  StreamOpened listenSomewhere(int& port, const std::string& address = "127.0.0.1") {
    StreamOpened opened;
    for (int i = 0; i < 20; ++i) {
      port = 20000 + std::rand() % 30000;
      opened = platform.networkListen(address, port);
      if (!opened.error.failed()) break;
    }
    return opened;
  }
  static UniqueFd ConnectV4(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
    return fd;
  }
};

TEST_F(NetworkStreamsTest, AConnectionIsAStreamAsALocalOneIs) {
  int port = 0;
  const StreamOpened listener = listenSomewhere(port);
  ASSERT_FALSE(listener.error.failed()) << listener.error.text;
  UniqueFd client = ConnectV4(port);
  ASSERT_TRUE(client);
  ASSERT_EQ(platform.streamsReady({listener.id}, platform.now() + 2s),
            std::vector<StreamId>{listener.id});
  const StreamOpened taken = platform.streamAccept(listener.id);
  ASSERT_FALSE(taken.error.failed());
  ASSERT_NE(taken.id, kNoStream);
  ASSERT_EQ(::write(client.get(), "GET /", 5), 5);
  ASSERT_EQ(platform.streamsReady({taken.id}, platform.now() + 2s), std::vector<StreamId>{taken.id});
  std::string got;
  EXPECT_FALSE(platform.streamReceive(taken.id, got).failed());
  EXPECT_EQ(got, "GET /");
  std::size_t sent = 0;
  EXPECT_FALSE(platform.streamSend(taken.id, "HTTP/1.1 200 OK\r\n", sent).failed());
  EXPECT_EQ(sent, 17u);
  char buffer[64];
  EXPECT_EQ(::read(client.get(), buffer, sizeof buffer), 17);
  client = UniqueFd();
  ASSERT_EQ(platform.streamsReady({taken.id}, platform.now() + 2s), std::vector<StreamId>{taken.id});
  got.clear();
  EXPECT_EQ(platform.streamReceive(taken.id, got).kind, ErrorKind::kEnded);
  platform.streamClose(taken.id);
  // None waiting: nothing taken, no error.
  const StreamOpened none = platform.streamAccept(listener.id);
  EXPECT_EQ(none.id, kNoStream);
  EXPECT_FALSE(none.error.failed());
  platform.streamClose(listener.id);
}

TEST_F(NetworkStreamsTest, APortHeldIsInUse) {
  int port = 0;
  const StreamOpened first = listenSomewhere(port);
  ASSERT_FALSE(first.error.failed());
  const StreamOpened second = platform.networkListen("127.0.0.1", port);
  EXPECT_EQ(second.error.kind, ErrorKind::kInUse);
  EXPECT_NE(second.error.text.find("in use"), std::string::npos);
  platform.streamClose(first.id);
}

TEST_F(NetworkStreamsTest, OnlyNumericAddressesAndRealPorts) {
  EXPECT_TRUE(platform.networkListen("localhost", 7386).error.failed());
  EXPECT_TRUE(platform.networkListen("127.0.0.1", 0).error.failed());
  EXPECT_TRUE(platform.networkListen("127.0.0.1", 65536).error.failed());
}

TEST_F(NetworkStreamsTest, AnIpv6ListenerTakesNoIpv4Connection) {
  int port = 0;
  const StreamOpened listener = listenSomewhere(port, "::1");
  if (listener.error.failed()) GTEST_SKIP() << "no IPv6 loopback here: " << listener.error.text;
  // Nobody else listens at the IPv4 port (it could be taken): then no
  // IPv4 connection reaches the IPv6 listener.
  const StreamOpened v4 = platform.networkListen("127.0.0.1", port);
  if (v4.error.failed()) GTEST_SKIP() << "the IPv4 port is another program's";
  platform.streamClose(v4.id);
  EXPECT_FALSE(ConnectV4(port));
  platform.streamClose(listener.id);
}

}  // namespace
}  // namespace quastro
