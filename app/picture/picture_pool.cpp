/*
 * Starts a pool of two threads on the first call and hands out its executor; later calls share
 * that pool, or the same refusal.
 */
#include "app/picture/picture_pool.h"

#include <mutex>
#include <system_error>

namespace app::picture {

std::optional<boost::asio::thread_pool::executor_type> picture_pool() {
  static std::once_flag started;
  static boost::asio::thread_pool* pool = nullptr;
  std::call_once(started, [] {
    try {
      pool = new boost::asio::thread_pool(2);
    } catch (const std::system_error&) {
      pool = nullptr;
    }
  });
  if (!pool) return std::nullopt;
  return pool->get_executor();
}

}  // namespace app::picture
