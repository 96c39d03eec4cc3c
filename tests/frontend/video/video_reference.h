#pragma once
// The built-in filters computed on the CPU from their formulas, to check
// what OpenGL draws: each gives the colour (0..1 per channel) of output
// pixel (px, py) of a viewport of vw x vh pixels whose left edge is at
// window column vx, for the 320 x 240 picture (0x00RRGGBB); NaN where the
// formula steps and float and double arithmetic may land on either side.
#include <array>
#include <cstdint>

using rgb_t = std::array<double, 3>;

rgb_t ref_filter(int filter, const uint32_t* picture, int px, int py, int vw, int vh, int vx);
// The picture sampled as OpenGL samples a bilinear, clamped texture at (u, v).
rgb_t ref_bilinear(const uint32_t* picture, double u, double v);
