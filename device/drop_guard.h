#pragma once
// Drops a kept connection unless the exchange on it finished well: after a
// failure, a time-out or a cancellation that destroyed the operation midway,
// the connection's stream stands at an unknown place in a message.

#include <memory>
#include <optional>

namespace device {

template <class Kept>
class DropUnlessKept {
public:
  explicit DropUnlessKept(Kept& kept) : kept_(kept) {}
  ~DropUnlessKept() {
    if (!keep_) kept_.reset();
  }
  DropUnlessKept(const DropUnlessKept&) = delete;
  DropUnlessKept& operator=(const DropUnlessKept&) = delete;

  void keep() { keep_ = true; }

private:
  Kept& kept_;
  bool keep_ = false;
};

}  // namespace device
