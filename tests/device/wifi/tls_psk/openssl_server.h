#pragma once
// OpenSSL's s_server as the independent peer of the tunnel handshake: a
// TLS 1.2 pre-shared-key server for one connection on 127.0.0.1. What the
// client sends it prints; what is written to its standard input it sends.
// It ends when its standard input closes, so that stays open until finish().

#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_guard.h"

extern char** environ;

namespace tunnel_test {

class OpensslServer {
public:
  // `psk_hex`: the key in hex; `ciphers`: the OpenSSL suite list it allows.
  OpensslServer(const std::string& program, const std::string& psk_hex, const std::string& ciphers) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {program, "s_server", "-accept", "127.0.0.1:0", "-nocert", "-psk", psk_hex,
                                     "-tls1_2", "-cipher", ciphers + ":@SECLEVEL=0", "-naccept", "1"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start openssl s_server");
    // Held by a member, so a throw below ends the server too.
    child_.emplace(pid);
    // "ACCEPT 127.0.0.1:PORT" once it listens.
    const std::string_view marker = "ACCEPT 127.0.0.1:";
    read_until([&] {
      const auto at = output_.find(marker);
      return at != std::string::npos && output_.find('\n', at) != std::string::npos;
    });
    const auto at = output_.find(marker);
    if (at == std::string::npos) throw std::runtime_error("s_server did not listen: " + output_);
    port_ = static_cast<std::uint16_t>(std::stoi(output_.substr(at + marker.size())));
  }
  ~OpensslServer() { finish(); }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Text for the server to send to the client.
  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(stdin_, text.data(), text.size());
      if (n <= 0) throw std::runtime_error("s_server's input is closed");
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads its output until `text` appears; false when it ends first.
  bool wait_for(std::string_view text) {
    read_until([&] { return output_.find(text) != std::string::npos; });
    return output_.find(text) != std::string::npos;
  }

  // Closes its input, which ends it, and gives all it printed.
  std::string finish() {
    if (!child_) return output_;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    read_until([] { return false; });
    child_->end();
    child_.reset();
    close(stdout_);
    return output_;
  }

  const std::string& output() const { return output_; }

private:
  // Reads until `done` holds or the output ends. A server that stays silent
  // for ten seconds is taken as stuck, so a broken client fails the test
  // instead of hanging it.
  template <class Done>
  void read_until(Done done) {
    char buffer[65536];
    while (!done()) {
      pollfd p{.fd = stdout_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 10000) <= 0) {
        if (child_) child_->signal(SIGTERM);
        return;
      }
      const ssize_t n = read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::optional<test_support::ChildGuard> child_;
  int stdin_ = -1;
  int stdout_ = -1;
  std::uint16_t port_ = 0;
  std::string output_;
};

}  // namespace tunnel_test
