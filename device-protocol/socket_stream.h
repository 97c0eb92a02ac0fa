#pragma once
// ByteStream adapters for Asio's Unix and TCP stream sockets. This header
// pulls in the socket types; include it only where sockets are made.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "device-protocol/stream.h"

namespace tethrix {

// The stream owns the socket and closes it when destroyed.
ByteStreamPtr make_socket_stream(boost::asio::local::stream_protocol::socket socket);
ByteStreamPtr make_socket_stream(boost::asio::ip::tcp::socket socket);

}  // namespace tethrix
