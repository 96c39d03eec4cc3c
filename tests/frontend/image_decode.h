#pragma once
// The image tests' independent readers (image_decode.py: Python's zlib and
// struct), run as a child process.
#include <cstdint>
#include <string>
#include <vector>

struct decoded_image_t {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;  // rows top first, channels bytes a pixel
};

// The images of a PNG ("png", one) or ICO ("ico", each in turn) file; empty
// when the reader refused the file.
std::vector<decoded_image_t> decode_images(const std::string& kind, const std::string& path);
// The pixels 0xAARRGGBB as the decoded bytes should hold them: R, G, B[, A],
// or for "bgra" B, G, R, A.
std::vector<uint8_t> expected_bytes(const uint32_t* pixels, size_t n, int channels, bool bgra = false);
