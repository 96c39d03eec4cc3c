#pragma once
// libretro GLSL shader presets drawn with the video output's OpenGL context:
// a chain of up to 32 passes, each rendering into its own framebuffer, with
// look-up textures, parameters, the picture's last 8 frames and the outputs
// of earlier passes available to later ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/shaders/shader_preset.h"
#include "frontend/video/video.h"

// Loads the preset (a path to a .glslp file). False with the one-line reason
// in err; the preset in use before, if any and another, is then loaded again
// with its adjusted parameters, so the picture never goes blank. A preset
// whose framebuffers (at the display's size) and look-up textures need more
// than 1 GB is refused with the size; a quit event (SIGINT, SIGTERM) stops
// the load between two files.
bool shader_load(const char* path, char* err, size_t errsz);
// Drops the preset's programs, framebuffers, textures and parameters.
void shader_unload();
bool shader_active();
const char* shader_path();  // "" when none is loaded
int shader_param_count();
shader_param_t* shader_param(int index);  // null when out of range
// Draws the 320 x 240 picture through the chain into the viewport (y from
// the top) of the default framebuffer, whose height is drawable_h.
void shader_render(const uint32_t* picture, const video_viewport_t& viewport, int drawable_h);
// The adjusted parameters as "name=value;..." for the settings file ("" when
// none differ from their defaults), and that text applied to the preset.
void shader_params_save(char* out, size_t size);
void shader_params_apply(const char* text);
// The .glslp files under the folder (7 levels deep, hidden names and paths
// of SHADER_NAME_MAX bytes or more skipped) as "/"-separated relative paths,
// sorted by bytes.
constexpr int SHADER_NAME_MAX = 192;
void shader_list(const char* folder, std::vector<std::string>* names);
// The context is going away: everything, the history and the copy program
// included, is deleted.
void shader_close();

// --test-shaders: loads each preset under the program's shaders folder and
// draws three frames with it, printing one line per preset and a total; 0
// when all work, else 1.
int shader_test_report();
