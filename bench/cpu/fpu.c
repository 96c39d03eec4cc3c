/* The floating-point workload, shaped like a 3D game's per-frame work:
   vertices transformed by a 4x4 single-precision matrix and projected,
   particles stepped under gravity with floor bounces and pairwise pushes
   (square roots, divisions), a double-precision spring integrator, and
   conversions between floats and integers. Only operations IEEE 754 rounds
   exactly are used, and every value stays normal, so the result is the
   same bits natively and on the board. */
#include <stdint.h>

#include "work.h"

#define FPU_VERTS 64
#define FPU_PARTS 24

static float vert[FPU_VERTS][3];
static int32_t screen[FPU_VERTS][2];
static float px[FPU_PARTS], py[FPU_PARTS], vx[FPU_PARTS], vy[FPU_PARTS];
static double spring_x[8], spring_v[8];

static uint32_t fbits(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}

static uint64_t dbits(double d) {
    uint64_t u;
    __builtin_memcpy(&u, &d, 8);
    return u;
}

/* A rotation about two axes by a rational parametrisation (no sine or
   cosine: those would differ between libraries). */
static void make_matrix(float m[4][4], float t) {
    float c = (1.0f - t * t) / (1.0f + t * t), s = 2.0f * t / (1.0f + t * t);
    float r[4][4] = {{c, 0, s, 0}, {s * s, c, -s * c, 0}, {-s * c, s, c * c, 6.0f}, {0, 0, 0, 1}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = r[i][j];
}

static uint32_t transform(float t) {
    float m[4][4];
    make_matrix(m, t);
    uint32_t h = 0;
    for (int i = 0; i < FPU_VERTS; i++) {
        float x = vert[i][0], y = vert[i][1], z = vert[i][2];
        float tx = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
        float ty = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
        float tz = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
        float inv = 256.0f / (tz + 1.0f);
        screen[i][0] = (int32_t)(tx * inv) + 160;
        screen[i][1] = (int32_t)(ty * inv) + 120;
        h = h * 31u + (uint32_t)screen[i][0] * 7u + (uint32_t)screen[i][1];
    }
    return h;
}

static uint32_t particles(int steps) {
    const float dt = 1.0f / 60.0f, g = -9.81f;
    for (int s = 0; s < steps; s++) {
        for (int i = 0; i < FPU_PARTS; i++) {
            vy[i] += g * dt;
            vx[i] *= 0.995f;
            px[i] += vx[i] * dt;
            py[i] += vy[i] * dt;
            if (py[i] < 0.0f) py[i] = -py[i] * 0.5f, vy[i] = -vy[i] * 0.8f + 1.5f;
            if (px[i] < 0.0f || px[i] > 40.0f) vx[i] = -vx[i];
        }
        for (int i = 0; i < FPU_PARTS; i++)
            for (int j = i + 1; j < FPU_PARTS; j++) {
                float dx = px[j] - px[i], dy = py[j] - py[i];
                float d2 = dx * dx + dy * dy;
                if (d2 < 1.0f && d2 > 0.01f) {
                    float inv = 1.0f / __builtin_sqrtf(d2);
                    float push = (1.0f - d2 * inv) * 0.25f;
                    px[i] -= dx * inv * push, py[i] -= dy * inv * push;
                    px[j] += dx * inv * push, py[j] += dy * inv * push;
                }
            }
    }
    uint32_t h = 0;
    for (int i = 0; i < FPU_PARTS; i++) h = h * 33u ^ fbits(px[i]) ^ fbits(py[i]) * 5u;
    return h;
}

static uint64_t springs(int steps) {
    const double k = 40.0, damp = 0.25, dt = 1.0 / 120.0;
    for (int s = 0; s < steps; s++)
        for (int i = 0; i < 8; i++) {
            double left = i ? spring_x[i - 1] : 0.0, right = i < 7 ? spring_x[i + 1] : 0.0;
            double a = k * (left + right - 2.0 * spring_x[i]) - damp * spring_v[i] + (double)(i + 1) * 0.5;
            spring_v[i] += a * dt;
            spring_x[i] += spring_v[i] * dt;
        }
    uint64_t h = 0;
    for (int i = 0; i < 8; i++) h = h * 0x100000001B3ull ^ dbits(spring_x[i]);
    return h;
}

uint64_t bench_fpu(int rounds) {
    for (int i = 0; i < FPU_VERTS; i++) {
        vert[i][0] = (float)(i % 4) - 1.5f;
        vert[i][1] = (float)(i / 4 % 4) - 1.5f;
        vert[i][2] = (float)(i / 16) - 1.5f;
    }
    for (int i = 0; i < FPU_PARTS; i++) {
        px[i] = 1.0f + (float)i * 1.5f;
        py[i] = 2.0f + (float)(i % 5);
        vx[i] = (float)(i % 7) - 3.0f;
        vy[i] = 0.5f * (float)(i % 3);
    }
    for (int i = 0; i < 8; i++) spring_x[i] = 0.0, spring_v[i] = (double)i * 0.125;
    uint64_t h = 0;
    for (int r = 0; r < rounds; r++) {
        /* New pushes now and then, so that drag and damping never take a
           speed down to the denormals. */
        vx[r % FPU_PARTS] = (float)(r % 7) - 3.0f;
        spring_v[r & 7] += 0.5;
        h = h * 0x9E3779B97F4A7C15ull + transform((float)(r % 97) * 0.01f);
        h ^= particles(2);
        h += springs(16);
    }
    return h;
}
