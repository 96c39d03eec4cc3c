#pragma once
// The GLSL 1.20 sources of the built-in filters and the overlay copy. Every
// program pairs VIDEO_VERTEX (attribute "pos", the quad corner, gives "uv"
// with row 0 of the texture at the top) with one fragment shader whose
// uniforms are "tex" (the picture, bilinear), "src" (320 x 240) and "dst"
// (the viewport's size in pixels).

static const char VIDEO_VERTEX[] = R"(#version 120
attribute vec2 pos;
varying vec2 uv;
void main() {
    uv = vec2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5);
    gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// Crisp pixels whose edges blend over one output pixel.
static const char VIDEO_SHARP_FS[] = R"(#version 120
uniform sampler2D tex;
uniform vec2 src, dst;
varying vec2 uv;
void main() {
    vec2 t = uv * src;
    vec2 scale = max(floor(dst / src), 1.0);
    vec2 f = fract(t) - 0.5;
    vec2 region = 0.5 - 0.5 / scale;
    vec2 g = (f - clamp(f, -region, region)) * scale + 0.5;
    gl_FragColor = vec4(texture2D(tex, (floor(t) + g) / src).rgb, 1.0);
}
)";

// Catmull-Rom bicubic, sharpened against the mean of the four nearest pixels.
static const char VIDEO_SMOOTH_FS[] = R"(#version 120
uniform sampler2D tex;
uniform vec2 src, dst;
varying vec2 uv;
vec4 weights(float x) {
    float x2 = x * x, x3 = x2 * x;
    return vec4(-0.5 * x3 + x2 - 0.5 * x, 1.5 * x3 - 2.5 * x2 + 1.0, -1.5 * x3 + 2.0 * x2 + 0.5 * x,
                0.5 * x3 - 0.5 * x2);
}
vec3 texel(vec2 p) { return texture2D(tex, (p + 0.5) / src).rgb; }
void main() {
    vec2 t = uv * src - 0.5;
    vec2 i = floor(t);
    vec2 f = t - i;
    vec4 wx = weights(f.x), wy = weights(f.y);
    vec3 c = vec3(0.0);
    for (int y = 0; y < 4; y++) {
        vec3 row = vec3(0.0);
        for (int x = 0; x < 4; x++) row += wx[x] * texel(i + vec2(float(x - 1), float(y - 1)));
        c += wy[y] * row;
    }
    vec3 blur = (texel(i) + texel(i + vec2(1.0, 0.0)) + texel(i + vec2(0.0, 1.0)) + texel(i + vec2(1.0, 1.0))) * 0.25;
    gl_FragColor = vec4(clamp(c + (c - blur) * 0.25, 0.0, 1.0), 1.0);
}
)";

// Gaussian beams between two lines, wider for brighter colours (gamma 2):
// the first part of the scanline and CRT filters.
static const char VIDEO_SCAN_FS[] = R"(#version 120
uniform sampler2D tex;
uniform vec2 src, dst;
varying vec2 uv;
vec3 scan(vec2 p) {
    float x = p.x * src.x;
    float fx = fract(x) - 0.5;
    float sx = (floor(x) + 0.5 + clamp(3.0 * fx, -0.5, 0.5)) / src.x;
    float y = p.y * src.y - 0.5;
    float fy = fract(y);
    float y0 = (floor(y) + 0.5) / src.y;
    float y1 = y0 + 1.0 / src.y;
    vec3 a = texture2D(tex, vec2(sx, y0)).rgb;
    vec3 b = texture2D(tex, vec2(sx, y1)).rgb;
    a *= a;
    b *= b;
    vec3 sa = mix(vec3(0.09), vec3(0.17), a), sb = mix(vec3(0.09), vec3(0.17), b);
    return a * exp(-fy * fy / (2.0 * sa)) + b * exp(-(1.0 - fy) * (1.0 - fy) / (2.0 * sb));
}
)";

static const char VIDEO_SCANLINES_FS[] = R"(
void main() { gl_FragColor = vec4(sqrt(scan(uv) * 1.45), 1.0); }
)";

// Scanlines on a curved screen with an aperture mask (from 960 pixels
// across, where a mask column is small enough) and a vignette.
static const char VIDEO_CRT_FS[] = R"(
void main() {
    vec2 c = uv * 2.0 - 1.0;
    c = c * (1.0 + vec2(0.035, 0.05) * vec2(c.y * c.y, c.x * c.x));
    vec2 p = c * 0.5 + 0.5;
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 col = scan(p);
    vec3 mask = vec3(1.0);
    if (dst.x >= 960.0) {
        float m = mod(floor(gl_FragCoord.x), 3.0);
        mask = m < 1.0 ? vec3(1.12, 0.72, 0.72) : m < 2.0 ? vec3(0.72, 1.12, 0.72) : vec3(0.72, 0.72, 1.12);
    }
    col *= mask * 1.6;
    // smoothstep(1.35, 0.6, d), written out: GLSL leaves falling edges undefined.
    float t = clamp((length(c * vec2(0.9, 1.0)) - 1.35) / (0.6 - 1.35), 0.0, 1.0);
    float v = t * t * (3.0 - 2.0 * t);
    gl_FragColor = vec4(sqrt(col) * mix(0.75, 1.0, v), 1.0);
}
)";

static const char VIDEO_OVERLAY_FS[] = R"(#version 120
uniform sampler2D tex;
varying vec2 uv;
void main() { gl_FragColor = texture2D(tex, uv); }
)";
