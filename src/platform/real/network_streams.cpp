// SPDX-License-Identifier: BSD-2-Clause
// TCP listeners beside the local streams: `quastro web` serves HTTP on one.
// Its connections are accepted, read and written by LocalStreams as the
// local ones are (non-blocking, MSG_NOSIGNAL), in the one wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/real/local_streams.h"

namespace quastro {

namespace {

// Connections the kernel holds before they are taken; more are refused.
constexpr int kNetworkBacklog = 32;

}  // namespace

StreamOpened LocalStreams::listenNetwork(const std::string& address, int port) {
  if (port < 1 || port > 65535)
    return {kNoStream, {ErrorKind::kOther, 0, "no such port: " + std::to_string(port)}};
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    return {kNoStream, {ErrorKind::kOther, 0, "not a numeric address: " + address}};
  }
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {kNoStream, ErrnoError(errno)};
  const int on = 1;
  // A port left in TIME_WAIT by the last run may be taken again at once.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 address means that address only, never the IPv4 ones besides.
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    const int error = errno;
    if (error == EADDRINUSE)
      return {kNoStream, {ErrorKind::kInUse, error,
                          "in use: another program listens at " + address + " port " +
                              std::to_string(port)}};
    return {kNoStream, ErrnoError(error)};
  }
  if (::listen(fd.get(), kNetworkBacklog) != 0) return {kNoStream, ErrnoError(errno)};
  const StreamId id = fd.get();
  streams_[id].fd = std::move(fd);
  return {id, {}};
}

}  // namespace quastro
