#pragma once
// The threads pictures are made on, shared by every picture path.

#include <boost/asio/thread_pool.hpp>

#include <optional>

namespace app::picture {

// Picture work is rare and short: two threads of its own keep it off the
// workers without competing with their other blocking work. Started on first
// use and kept for the run (never joined, so a picture still being made
// cannot hold up the program's exit). None when the system refuses threads.
std::optional<boost::asio::thread_pool::executor_type> picture_pool();

}  // namespace app::picture
