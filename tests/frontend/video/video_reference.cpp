/*
 * Computes in double precision what each video filter should draw for one output pixel, from a 320
 * x 240 picture of 0xRRGGBB words. ref_filter maps the pixel's centre to texture coordinates u, v
 * in [0, 1] and picks a filter by number: 1 smooth, 2 scanlines, 3 crt, anything else sharp. The
 * scanline and CRT paths share scan, and every path reads through texel. A pixel within NEAR of a
 * step comes back as NaN in all channels instead of a colour.
 */
#include "frontend/video/video_reference.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double SW = 320, SH = 240;

// Reads outside the picture repeat the edge texel, so taps at -1 or 320 stay in bounds.
rgb_t texel(const uint32_t* pic, int x, int y) {
    x = std::clamp(x, 0, 319);
    y = std::clamp(y, 0, 239);
    uint32_t p = pic[y * 320 + x];
    return {(p >> 16 & 255) / 255.0, (p >> 8 & 255) / 255.0, (p & 255) / 255.0};
}

rgb_t add(rgb_t a, rgb_t b, double k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }
rgb_t mul(rgb_t a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
double fract(double x) { return x - std::floor(x); }

constexpr double NEAR = 2e-4;  // closer to a step than float arithmetic can place
const rgb_t UNSURE = {NAN, NAN, NAN};

rgb_t scan(const uint32_t* pic, double px, double py) {
    const double x = px * SW, fx = fract(x) - 0.5;
    // Pushes the sample away from the texel centre three times as fast, clamped at its edges: fx =
    // 0.1 gives floor(x) + 0.8, so columns stay sharp with a narrow blend between them.
    const double sx = (std::floor(x) + 0.5 + std::clamp(3 * fx, -0.5, 0.5)) / SW;
    const double y = py * SH - 0.5, fy = fract(y);
    // The next line's beam starts counting at a whole line: a small step.
    if (fy < NEAR || fy > 1 - NEAR) return UNSURE;
    const double y0 = (std::floor(y) + 0.5) / SH, y1 = y0 + 1 / SH;
    rgb_t a = ref_bilinear(pic, sx, y0), b = ref_bilinear(pic, sx, y1), out;
    for (int i = 0; i < 3; i++) {
        // Squared colour drives each line's beam, and brighter lines get a wider Gaussian,
        // variance 0.09 up to 0.17.
        const double A = a[i] * a[i], B = b[i] * b[i];
        const double sa = 0.09 + (0.17 - 0.09) * A, sb = 0.09 + (0.17 - 0.09) * B;
        out[i] = A * std::exp(-fy * fy / (2 * sa)) + B * std::exp(-(1 - fy) * (1 - fy) / (2 * sb));
    }
    return out;
}

// Weights for taps at -1, 0, +1 and +2 around offset x; they sum to 1 and at x = 0 are 0, 1, 0, 0.
std::array<double, 4> catmull_rom(double x) {
    return {-0.5 * x * x * x + x * x - 0.5 * x, 1.5 * x * x * x - 2.5 * x * x + 1, -1.5 * x * x * x + 2 * x * x + 0.5 * x,
            0.5 * x * x * x - 0.5 * x * x};
}

rgb_t clamp01(rgb_t c) {
    for (double& v : c) v = std::clamp(v, 0.0, 1.0);
    return c;
}

}  // namespace

rgb_t ref_bilinear(const uint32_t* pic, double u, double v) {
    const double x = u * SW - 0.5, y = v * SH - 0.5;
    const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    const double fx = x - x0, fy = y - y0;
    rgb_t top = add(mul(texel(pic, x0, y0), 1 - fx), texel(pic, x0 + 1, y0), fx);
    rgb_t bottom = add(mul(texel(pic, x0, y0 + 1), 1 - fx), texel(pic, x0 + 1, y0 + 1), fx);
    return add(mul(top, 1 - fy), bottom, fy);
}

rgb_t ref_filter(int filter, const uint32_t* pic, int px, int py, int vw, int vh, int vx) {
    const double u = (px + 0.5) / vw, v = (py + 0.5) / vh;
    switch (filter) {
    case 1: {  // smooth
        const double tx = u * SW - 0.5, ty = v * SH - 0.5;
        const int ix = (int)std::floor(tx), iy = (int)std::floor(ty);
        auto wx = catmull_rom(tx - ix), wy = catmull_rom(ty - iy);
        rgb_t c{0, 0, 0};
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) c = add(c, texel(pic, ix + i - 1, iy + j - 1), wx[i] * wy[j]);
        rgb_t blur = mul(add(add(texel(pic, ix, iy), texel(pic, ix + 1, iy)),
                             add(texel(pic, ix, iy + 1), texel(pic, ix + 1, iy + 1))),
                         0.25);
        // Unsharp mask: the bicubic colour plus a quarter of its difference from the 2 x 2
        // average.
        return clamp01(add(c, add(c, blur, -1), 0.25));
    }
    case 2: {  // scanlines
        rgb_t s = scan(pic, u, v);
        // The square root undoes the squaring in scan, with a gain of 1.45.
        for (double& c : s) c = std::sqrt(c * 1.45);
        return clamp01(s);
    }
    case 3: {  // crt
        double cx = u * 2 - 1, cy = v * 2 - 1;
        // Barrel curve: corner (1, 1) becomes (1.035, 1.05), outside the picture, so the corners
        // draw black.
        const double nx = cx * (1 + 0.035 * cy * cy), ny = cy * (1 + 0.05 * cx * cx);
        cx = nx;
        cy = ny;
        const double qx = cx * 0.5 + 0.5, qy = cy * 0.5 + 0.5;
        if (std::fabs(qx) < NEAR || std::fabs(qx - 1) < NEAR || std::fabs(qy) < NEAR || std::fabs(qy - 1) < NEAR)
            return UNSURE;
        if (qx < 0 || qx > 1 || qy < 0 || qy > 1) return {0, 0, 0};
        rgb_t col = scan(pic, qx, qy);
        rgb_t mask{1, 1, 1};
        if (vw >= 960) {
            // The mask's phase follows column vx + px, not px alone.
            const int m = (vx + px) % 3;
            mask = {0.72, 0.72, 0.72};
            mask[m] = 1.12;
        }
        const double d = std::hypot(cx * 0.9, cy);
        // Smoothstep from d = 1.35 to 0.6: the centre keeps full brightness, the far corners drop
        // to 0.75.
        const double t = std::clamp((d - 1.35) / (0.6 - 1.35), 0.0, 1.0), vig = t * t * (3 - 2 * t);
        for (int i = 0; i < 3; i++) col[i] = std::sqrt(col[i] * mask[i] * 1.6) * (0.75 + 0.25 * vig);
        return clamp01(col);
    }
    default: {  // sharp
        const double tx = u * SW, ty = v * SH;
        const double scx = std::max(std::floor(vw / SW), 1.0), scy = std::max(std::floor(vh / SH), 1.0);
        auto g = [](double t, double scale) {
            // With scale 2, region is 0.25, so f within 0.25 of the centre samples the texel
            // centre and f = 0.4 gives 0.8; scale 1 gives plain bilinear.
            const double f = fract(t) - 0.5, region = 0.5 - 0.5 / scale;
            return (f - std::clamp(f, -region, region)) * scale + 0.5;
        };
        return ref_bilinear(pic, (std::floor(tx) + g(tx, scx)) / SW, (std::floor(ty) + g(ty, scy)) / SH);
    }
    }
}
