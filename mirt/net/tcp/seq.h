#pragma once

#include <compare>
#include <cstdint>

namespace mirt {

/// A TCP sequence number. They lie on a circle: `a < b` when `b` is less than half a turn ahead.
struct Seq {
  uint32_t value = 0;

  constexpr bool operator==(const Seq&) const = default;
  constexpr auto operator<=>(Seq other) const { return static_cast<int32_t>(value - other.value) <=> 0; }

  /// Whether it is met on the way forward from `low` to `high`, both included.
  constexpr bool within(Seq low, Seq high) const { return value - low.value <= high.value - low.value; }

  constexpr Seq operator+(uint32_t count) const { return {value + count}; }
  constexpr Seq operator-(uint32_t count) const { return {value - count}; }
  constexpr Seq& operator+=(uint32_t count) { return *this = *this + count; }

  /// How far forward it is from `earlier`.
  constexpr uint32_t operator-(Seq earlier) const { return value - earlier.value; }
};

constexpr bool seq_lt(Seq a, Seq b) { return a < b; }
constexpr bool seq_gt(Seq a, Seq b) { return a > b; }
constexpr bool seq_ge(Seq a, Seq b) { return a >= b; }
constexpr bool seq_within(Seq x, Seq low, Seq high) { return x.within(low, high); }

}  // namespace mirt
