// The factor from design units to pixels, shared by the Tk layer and the picture scaling.
#pragma once

namespace zelvo::toolkit {

/// Factor from design units to pixels, kept as an exact fraction (one third, one half, one).
struct FrameScale {
  int numerator = 1;
  int denominator = 1;

  static constexpr FrameScale third() { return {1, 3}; }
  static constexpr FrameScale half() { return {1, 2}; }
  static constexpr FrameScale one() { return {1, 1}; }
  bool operator==(const FrameScale&) const = default;
};

}  // namespace zelvo::toolkit
