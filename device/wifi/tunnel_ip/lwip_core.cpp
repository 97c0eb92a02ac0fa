#include "device/wifi/tunnel_ip/lwip_core.h"

#include <future>
#include <mutex>

// Debian's lwipopts.h declares the core-lock functions without C linkage.
extern "C" {
#include <lwip/tcpip.h>
}

namespace device::wifi {

void start_lwip() {
  static std::once_flag started;
  std::call_once(started, [] {
    // tcpip_init returns before the thread has set lwIP up; the callback
    // runs once it has, and nothing may use the stack before that.
    std::promise<void> ready;
    tcpip_init([](void* promise) { static_cast<std::promise<void>*>(promise)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

LwipLock::LwipLock() { LOCK_TCPIP_CORE(); }
LwipLock::~LwipLock() { UNLOCK_TCPIP_CORE(); }

}  // namespace device::wifi
