#pragma once
// A scripted DNS-SD client on virtual time. Each request's socket is one end
// of a socketpair, so that the browse's poll wakes when a scripted reply is
// due; poll moves the clock to the next due reply, or on by its whole wait
// when none is due within it. Times in the script count from the fake's
// start; a resolve's or lookup's reply delays count from that request's
// start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/wifi/dnssd/calls.h"

namespace device::wifi {

class FakeDnssd final : public dnssd::DnssdCalls {
public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = base::MonoClock::time_point;

  FakeDnssd();
  ~FakeDnssd() override;

  TimePoint start() const { return start_; }
  void advance(Duration by) { now_ += by; }

  // The script.
  void announce(Duration at, std::string name, std::uint32_t interface_index = 1);
  void browse_reports(Duration at, dnssd::ErrorCode code);
  void browse_breaks(Duration at);  // processing the browse fails from then on
  void refuse_browse(dnssd::ErrorCode code, bool with_handle = false);
  void refuse_resolve(std::string name, dnssd::ErrorCode code);
  void service(std::string name, std::string host, std::uint16_t port, std::vector<std::uint8_t> txt,
               Duration delay = Duration::zero());
  void address(std::string host, std::string ip, std::uint32_t interface_index = 1,
               Duration delay = Duration::zero());
  // The next `times` waits fail with `error` (every one when negative).
  void poll_fails(int error, int times = -1);
  void poll_throws(std::string what);
  // From now on a wait blocks in real time until one of its descriptors is
  // readable, so a browse ends only when it is abandoned (or a reply was
  // already due).
  void block_waits() { block_waits_ = true; }

  // What the browse did.
  int browses() const { return browses_; }
  int resolves_of(const std::string& name) const;
  int lookups_of(const std::string& host) const;
  int resolves() const;
  int open_requests() const { return static_cast<int>(live_.size()); }
  int polls() const { return polls_; }
  const std::string& browsed_type() const { return browsed_type_; }
  const std::string& browsed_domain() const { return browsed_domain_; }

  dnssd::Started browse(const char* type, const char* domain, dnssd::BrowseHandler on_reply) override;
  dnssd::Started resolve(const char* name, const char* type, const char* domain,
                         dnssd::ResolveHandler on_reply) override;
  dnssd::Started look_up_addresses(const char* host, dnssd::AddressHandler on_reply) override;
  int socket(dnssd::Request request) override;
  dnssd::ErrorCode process(dnssd::Request request) override;
  void release(dnssd::Request request) override;
  TimePoint now() override { return now_; }
  std::expected<int, std::error_code> poll(std::span<pollfd> sockets, int timeout_ms) override;

  struct FakeRequest;

private:
  struct Scheduled {
    TimePoint due;
    FakeRequest* request;
    std::function<void(FakeRequest&)> reply;
  };
  struct ServiceReply {
    std::string host;
    std::uint16_t port;
    std::vector<std::uint8_t> txt;
    Duration delay;
  };
  struct AddressScript {
    std::string ip;
    std::uint32_t interface_index;
    Duration delay;
  };
  struct BrowseScript {
    Duration at;
    std::function<void(FakeRequest&)> reply;
  };

  FakeRequest* open(std::function<void(FakeRequest&)> setup);
  void schedule(TimePoint due, FakeRequest* request, std::function<void(FakeRequest&)> reply);
  void deliver_due();

  TimePoint start_;
  TimePoint now_;
  std::vector<BrowseScript> browse_script_;
  std::optional<std::pair<dnssd::ErrorCode, bool>> browse_refusal_;
  std::map<std::string, dnssd::ErrorCode> resolve_refusals_;
  std::map<std::string, std::vector<ServiceReply>> services_;
  std::map<std::string, std::vector<AddressScript>> addresses_;
  std::optional<int> poll_error_;
  int poll_error_times_ = 0;
  std::optional<std::string> poll_throw_;
  std::vector<Scheduled> scheduled_;
  std::vector<std::unique_ptr<FakeRequest>> live_;
  std::map<std::string, int> resolves_;
  std::map<std::string, int> lookups_;
  int browses_ = 0;
  int polls_ = 0;
  bool block_waits_ = false;
  std::string browsed_type_;
  std::string browsed_domain_;
};

// A TXT record of "key=value" entries.
std::vector<std::uint8_t> txt_record(const std::vector<std::string>& entries);

}  // namespace device::wifi
