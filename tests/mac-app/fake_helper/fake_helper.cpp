// A stand-in for plinkora in the tray app's tests. As the editor server its
// script is the value of --demo-scenario; as the Wi-Fi run (arguments
// ending in "wifi setup") the environment variable FAKE_HELPER_WIFI. Steps
// are separated by "|" and run in order, so handlers go before the output
// a test acts on:
//   out:TEXT / err:TEXT   write TEXT ("\n" becomes a newline)
//   fill:N                write N spaces to standard output
//   start                 print a start line whose token names this run
//   exit:N                exit with status N
//   kill:N                end by signal N
//   term-notice           on SIGTERM print the write notice (the later one
//                         on further SIGTERMs); SIGUSR1 then exits 0
//   ignore-term           SIGTERM does nothing
//   usr2-notice           on SIGUSR2 print the write notice
//   stdin-eof             exit 0 once standard input ends
//   pause                 wait for signals; with --exit-with-stdin, as the
//                         server does, exit 0 once standard input ends
// Its arguments go, one per line, to the file FAKE_HELPER_ARGS when set.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

volatile sig_atomic_t terms = 0;

void write_text(int fd, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void on_term(int) {
  static const char first[] = "plinkora: finishing a write to the phone, please wait.\n";
  static const char later[] = "plinkora: still finishing the write to the phone, please wait.\n";
  const int seen = terms;
  terms = seen + 1;
  if (seen == 0)
    (void)!write(STDERR_FILENO, first, sizeof first - 1);
  else
    (void)!write(STDERR_FILENO, later, sizeof later - 1);
}

void on_usr1(int) { _exit(0); }

void on_usr2(int) {
  static const char first[] = "plinkora: finishing a write to the phone, please wait.\n";
  (void)!write(STDERR_FILENO, first, sizeof first - 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* record = std::getenv("FAKE_HELPER_ARGS")) {
    std::ofstream file(record, std::ios::app);
    for (const std::string& a : args) file << a << "\n";
    file << "--\n";
  }
  std::string script;
  bool exit_with_stdin = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--demo-scenario" && i + 1 < args.size()) script = args[i + 1];
    if (args[i] == "--exit-with-stdin") exit_with_stdin = true;
  }
  if (args.size() >= 2 && args[args.size() - 2] == "wifi" && args.back() == "setup")
    script = std::getenv("FAKE_HELPER_WIFI") ? std::getenv("FAKE_HELPER_WIFI") : "";

  std::size_t at = 0;
  while (at <= script.size()) {
    std::size_t end = script.find('|', at);
    if (end == std::string::npos) end = script.size();
    const std::string step = script.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      write_text(STDOUT_FILENO, value);
    } else if (verb == "err") {
      write_text(STDERR_FILENO, value);
    } else if (verb == "fill") {
      write_text(STDOUT_FILENO, std::string(std::strtoul(value.c_str(), nullptr, 10), ' '));
    } else if (verb == "start") {
      write_text(STDOUT_FILENO, "{\"url\":\"http://127.0.0.1:4000/#t=run" + std::to_string(getpid()) +
                                    "\",\"port\":4000,\"token\":\"run" + std::to_string(getpid()) +
                                    "\",\"demo\":true}\n");
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    } else if (verb == "kill") {
      std::signal(std::atoi(value.c_str()), SIG_DFL);
      raise(std::atoi(value.c_str()));
    } else if (verb == "term-notice") {
      std::signal(SIGTERM, on_term);
      std::signal(SIGUSR1, on_usr1);
    } else if (verb == "usr2-notice") {
      std::signal(SIGUSR2, on_usr2);
    } else if (verb == "ignore-term") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (verb == "stdin-eof" || (verb == "pause" && exit_with_stdin)) {
      // The handlers above restart the read, so only the input's end ends it.
      char byte;
      while (read(STDIN_FILENO, &byte, 1) > 0) {
      }
      return 0;
    } else if (verb == "pause") {
      for (;;) pause();
    }
  }
  return 0;
}
