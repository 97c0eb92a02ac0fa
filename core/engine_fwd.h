#pragma once
// The engine's error by name only, for headers that pass it by reference
// without pulling in the engine and everything it is built from
// (core/engine.h has the definition).

namespace core {

class EngineError;

}  // namespace core
