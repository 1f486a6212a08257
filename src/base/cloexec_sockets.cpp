/*
 * Creates each socket with the close-on-exec flag in the same system call, then hands the
 * descriptor to an Asio object. Until assign succeeds the function owns the descriptor and must
 * close it itself; afterwards the Asio object owns it.
 */
#include "base/cloexec_sockets.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::net {
namespace {

using boost::asio::ip::tcp;

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& address, bool reuse_address) {
  const int fd = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return last_error();
  boost::system::error_code error;
  acceptor.assign(address.protocol(), fd, error);
  if (error) {
    ::close(fd);
    return error;
  }
  // Each step runs only while error is empty, so the first failure is the one returned. Address
  // reuse must be set before bind to count.
  if (reuse_address) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(address, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  // Asio's own flag, so its synchronous calls answer would_block instead of waiting.
  if (!error) acceptor.non_blocking(true, error);
  if (error) {
    // A separate code keeps the close from overwriting the error to return.
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

boost::system::error_code accept_one(tcp::acceptor& acceptor, tcp::socket& socket) {
  int fd = -1;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return boost::asio::error::would_block;
    return last_error();
  }
  boost::system::error_code error;
  const tcp::endpoint local = acceptor.local_endpoint(error);
  // assign needs the protocol, IPv4 or IPv6, and an accepted connection shares its listener's.
  if (!error) socket.assign(local.protocol(), fd, error);
  if (error) ::close(fd);
  return error;
}

boost::system::error_code open_socket(tcp::socket& socket, const tcp& protocol) {
  // Left blocking, unlike the sockets above.
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  boost::system::error_code error;
  socket.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

}  // namespace tarn::net
