#pragma once
// The easing kinds of the platform's animations. The ordinals are what model files store, so the
// model definitions carry the same enumeration for their keys.
#include <cstdint>

enum class TInterpolationType : uint8_t {
  Linear = 0,
  Quadratic = 1,
  Cubic = 2,
  Quartic = 3,
  Quintic = 4,
  Sinusoidal = 5,
  Exponential = 6,
  Circular = 7,
  Elastic = 8,
  Back = 9,
  Bounce = 10
};

// Which end of the run an easing shapes: the start (In), the end (Out) or both (InOut).
enum class TAnimationType : uint8_t { In = 0, Out = 1, InOut = 2 };
