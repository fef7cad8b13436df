// Writes pictures as PNG files (8-bit RGB or RGBA, zlib-compressed), for screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// `pixels` holds `height` rows of `width` pixels, top row first, `channels` (3 or 4) bytes each.
// Returns false with a reason when the picture is malformed or the file cannot be written.
bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
              std::string& error);

// Reads back a PNG written by WritePng (any 8-bit RGB/RGBA non-interlaced PNG) as RGBA rows,
// top row first. For tests and tools; returns false with a reason otherwise.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error);

}  // namespace engine
