#pragma once
// TCP sockets for Boost.Asio that are close-on-exec from the moment they
// exist. Asio opens and accepts without the flag, so a program started by
// another thread in between would inherit a listener or a peer's connection.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tarn::net {

/// Opens `acceptor` on a close-on-exec, non-blocking socket, bound to
/// `address` (the address may be reused when `reuse_address`) and listening.
/// Empty on success; the failing step's error otherwise, the acceptor closed.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& address, bool reuse_address);

/// Takes one waiting connection of `acceptor` into `socket`, close-on-exec
/// and non-blocking. `would_block` when none waits; the accept's error otherwise.
boost::system::error_code accept_one(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket);

/// Opens `socket` close-on-exec for `protocol`, so that a connect uses it
/// instead of opening one of its own.
boost::system::error_code open_socket(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol);

}  // namespace tarn::net
