/*
 * Runs the image tests' Python reader on a file and parses what it writes back, and turns
 * 0xAARRGGBB pixels into the bytes a decoded image should hold. The reader's output file holds,
 * for each image, a text line "width height channels" followed by width*height*channels raw bytes.
 */
#include "frontend/image_decode.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/test_util.h"

std::vector<decoded_image_t> decode_images(const std::string& kind, const std::string& path) {
    const std::string out = path + ".decoded";
    const std::string cmd = std::string(FW_PYTHON) + " '" + FW_SOURCE_DIR + "/tests/frontend/image_decode.py' " + kind +
                            " '" + path + "' '" + out + "'";
    std::vector<decoded_image_t> images;
    // A nonzero exit from the reader gives an empty list.
    if (std::system(cmd.c_str()) != 0) return images;
    const std::string data = test_util::read_file(out);
    std::remove(out.c_str());
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;
        decoded_image_t d;
        // For example, "2 1 4\n" is followed by 8 bytes, and the next header starts just after
        // them.
        std::istringstream(data.substr(pos, nl - pos)) >> d.width >> d.height >> d.channels;
        const size_t n = (size_t)d.width * d.height * d.channels;
        d.bytes.assign(data.begin() + nl + 1, data.begin() + nl + 1 + n);
        images.push_back(d);
        pos = nl + 1 + n;
    }
    return images;
}

std::vector<uint8_t> expected_bytes(const uint32_t* pixels, size_t n, int channels, bool bgra) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; i++) {
        const uint32_t p = pixels[i];
        // Each narrowing to uint8_t keeps only the low byte of the shifted pixel.
        const uint8_t r = p >> 16, g = p >> 8, bl = p, a = p >> 24;
        if (bgra) {
            // The bgra order always gives four bytes, whatever channels says.
            b.insert(b.end(), {bl, g, r, a});
            continue;
        }
        b.insert(b.end(), {r, g, bl});
        if (channels == 4) b.push_back(a);
    }
    return b;
}
