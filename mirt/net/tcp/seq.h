#pragma once

#include <compare>
#include <cstdint>

namespace mirt {

/// A TCP sequence number, one point of the 2^32 circle that the counts run round.
struct Seq {
  uint32_t value = 0;

  constexpr bool operator==(const Seq&) const = default;
};

/// Counting on round the circle, forward or back.
constexpr Seq operator+(Seq from, uint32_t steps) { return Seq{from.value + steps}; }
constexpr Seq operator-(Seq from, uint32_t steps) { return Seq{from.value - steps}; }
constexpr Seq& operator+=(Seq& at, uint32_t steps) {
  at.value += steps;
  return at;
}

/// The steps taken forward from `start` to reach `end`.
constexpr uint32_t operator-(Seq end, Seq start) { return end.value - start.value; }

/// Order on the circle goes by the sign of the 32-bit difference: `a` comes before `b` when it lies
/// less than half a turn behind it.
constexpr std::strong_ordering operator<=>(Seq a, Seq b) { return static_cast<int32_t>(a - b) <=> 0; }

constexpr bool seq_lt(Seq a, Seq b) { return a < b; }
constexpr bool seq_gt(Seq a, Seq b) { return a > b; }
constexpr bool seq_ge(Seq a, Seq b) { return a >= b; }

/// Whether `x` is met going forward from `low` before passing `high`, both ends included.
constexpr bool seq_within(Seq x, Seq low, Seq high) { return x - low <= high - low; }

}  // namespace mirt
