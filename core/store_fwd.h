#pragma once
// The store's error by name only, for headers that pass it by reference
// without pulling in the store (core/store.h has the definition).

namespace core {

struct StoreError;

}  // namespace core
