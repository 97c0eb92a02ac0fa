#pragma once
// A scripted phone at the far end of a socket pair, for the pairing
// exchanges: each reply is made from the host message it answers, with the
// simulator's own framing and cryptography, so the client's code is checked
// against an independent writer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/socket.h"
#include "device-protocol/socket_stream.h"
#include "tests/sim/pair_setup_sim_crypto.h"
#include "tests/sim/remote_pairing_sim.h"
#include "tests/sim/sim_stream.h"
#include "tests/support/drive.h"

namespace device::wifi::test {

using nlohmann::json;
using phone_sim::Bytes;
using phone_sim::SimTlv;

// What the phone answers to one host message.
struct PeerReply {
  json document;       // sent as the body of a plain envelope, or whole
  bool whole = false;  // the document is the frame's whole JSON
  bool silent = false;  // no answer (pairVerifyFailed)
};

using PeerStep = std::function<PeerReply(const json& host_document)>;

inline PeerReply plain(json body) { return PeerReply{.document = std::move(body)}; }
inline PeerReply whole(json document) { return PeerReply{.document = std::move(document), .whole = true}; }
inline PeerReply silent() { return PeerReply{.silent = true}; }

// A pairing-data event carrying `items`.
inline json data_event(const SimTlv& items) {
  return {{"event",
           {{"_0", {{"pairingData", {{"_0", {{"data", base::base64_encode(phone_sim::sim_tlv_encode(items))},
                                             {"kind", "verifyManualPairing"}}}}}}}}}};
}

inline json handshake_reply() { return {{"response", {{"_1", {{"handshake", {{"_0", json::object()}}}}}}}}; }

// The host's pairing-data items in a message, when it carries some.
inline std::optional<SimTlv> host_items(const json& document) {
  const json::json_pointer at("/message/plain/_0/event/_0/pairingData/_0/data");
  if (!document.contains(at)) return std::nullopt;
  const auto bytes = base::base64_decode(document[at].get<std::string>());
  return bytes ? phone_sim::sim_tlv_decode(*bytes) : std::nullopt;
}

class PairingPeer {
public:
  explicit PairingPeer(std::vector<PeerStep> steps) : ours_(io), theirs_(io) {
    boost::asio::local::connect_pair(ours_, theirs_);
    socket_ = std::make_unique<phone_sim::SimSocket>(std::move(theirs_));
    boost::asio::co_spawn(io, serve(std::move(steps)), boost::asio::detached);
    client = std::make_unique<tethrix::RemotePairingClient>(
        std::make_unique<tethrix::RemotePairingSocket>(tethrix::make_socket_stream(std::move(ours_)), "host"),
        "Test-Mac");
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return test_support::run_until_done(io, std::move(op));
  }

  boost::asio::io_context io;
  std::unique_ptr<tethrix::RemotePairingClient> client;
  std::vector<json> received;  // every host message, whole
  bool done = false;           // the host went away

  // Closes this Mac's end and lets the phone read what is left.
  void finish() {
    client.reset();
    test_support::run_until(io, [&] { return done; });
  }

private:
  boost::asio::awaitable<void> serve(std::vector<PeerStep> steps) {
    auto stream = phone_sim::plain_stream(*socket_);
    std::uint64_t sent = 0;
    for (std::size_t i = 0;; ++i) {
      std::array<std::uint8_t, 11> head{};
      if (co_await stream->read_exact(head)) break;
      Bytes body((std::size_t{head[9]} << 8) | head[10]);
      if (co_await stream->read_exact(body)) break;
      received.push_back(json::parse(body.begin(), body.end(), nullptr, false));
      if (i >= steps.size()) continue;
      PeerReply reply = steps[i](received.back());
      if (reply.silent) continue;
      json document = reply.whole ? std::move(reply.document)
                                  : json{{"message", {{"plain", {{"_0", std::move(reply.document)}}}}},
                                         {"originatedBy", "device"},
                                         {"sequenceNumber", sent++}};
      const std::string text = document.dump();
      Bytes frame{'R', 'P', 'P', 'a', 'i', 'r', 'i', 'n', 'g'};
      frame.push_back(static_cast<std::uint8_t>(text.size() >> 8));
      frame.push_back(static_cast<std::uint8_t>(text.size()));
      frame.insert(frame.end(), text.begin(), text.end());
      if (co_await stream->write_all(frame)) break;
    }
    done = true;
  }

  boost::asio::local::stream_protocol::socket ours_;
  boost::asio::local::stream_protocol::socket theirs_;
  std::unique_ptr<phone_sim::SimSocket> socket_;
};

}  // namespace device::wifi::test
