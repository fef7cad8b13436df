/*
 * Encodes and decodes 8-bit RGB and RGBA pictures as PNG on top of zlib. The writer filters each
 * row against the one above it, compresses the whole picture in memory, wraps header, data and end
 * marker as chunks and writes the file in one go. The reader walks the chunks, joins the
 * compressed data, inflates it to exactly the size the header implies, undoes the row filters from
 * top to bottom and widens the result to RGBA. No state is kept between calls; a failure returns
 * false with a reason in `error`.
 */
#include "platform/render/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace engine {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Most significant byte first, the byte order PNG uses for its numbers: 258 goes out as 0, 0, 1,
// 2.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The length field counts the data alone, while the checksum covers type and data; hence
// `type_at`, which marks where the type begins. The 13-byte header gives a length of 13, a
// checksum over 17 bytes and 25 bytes in all.
void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    Put32(out, static_cast<uint32_t>(crc));
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 12 the target is 18 and the distances are 8, 2 and 6, so b wins.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
              std::string& error) {
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        pixels.size() != static_cast<size_t>(width) * height * channels) {
        error = "malformed picture";
        return false;
    }
    // Each row gets the "Up" filter: screenshots are mostly smooth vertically (sky, panels),
    // which compresses far better than unfiltered rows.
    const size_t stride = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + y * stride;
        raw.push_back(2);
        // The difference wraps modulo 256 and ReadPng's addition wraps it back: 5 below a 10 is
        // stored as 251, and 251 + 10 = 261 ends as 5 again. The first row has nothing above it
        // and is stored as it is.
        for (size_t i = 0; i < stride; ++i) raw.push_back(static_cast<uint8_t>(row[i] - (y ? row[i - stride] : 0)));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        error = "compression failed";
        return false;
    }
    // The buffer had the worst-case size; compress2 has put the real one into `packed_size`, and
    // only that much may go into the chunk.
    packed.resize(packed_size);

    std::vector<uint8_t> file(std::begin(kSignature), std::end(kSignature));
    std::vector<uint8_t> header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, static_cast<uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    Chunk(file, "IHDR", header);
    Chunk(file, "IDAT", packed);
    Chunk(file, "IEND", {});

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    // Tested after close, so that an error on the final flush counts as a failure too.
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "not a PNG file: " + path;
        return false;
    }
    std::vector<uint8_t> packed;
    int channels = 0;
    width = height = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = Get32(&file[at]);
        // The loop condition guarantees 12 bytes from `at`, so the subtraction cannot wrap,
        // whereas adding a huge `len` to `at` could. A chunk that claims more than is left ends
        // the walk.
        if (len > file.size() - at - 12) break;
        const char* type = reinterpret_cast<const char*>(&file[at + 4]);
        const uint8_t* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && len == 13) {
            width = static_cast<int>(Get32(data));
            height = static_cast<int>(Get32(data + 4));
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) {
                error = "unsupported PNG layout";
                return false;
            }
            channels = data[9] == 6 ? 4 : 3;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            packed.insert(packed.end(), data, data + len);
        }
        at += 12 + len;
    }
    // Catches a file without a header, sizes of 2^31 and up that turned negative in the cast, and
    // sides above 16384, all before any buffer is sized from them.
    if (!channels || width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14) {
        error = "bad PNG header";
        return false;
    }
    const size_t stride = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> raw((stride + 1) * height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        raw_size != raw.size()) {
        error = "damaged PNG data";
        return false;
    }
    std::vector<uint8_t> px(stride * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* src = &raw[y * (stride + 1) + 1];
        uint8_t* row = &px[y * stride];
        const uint8_t* up = y ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // The neighbours are the bytes one pixel to the left, above, and above left, 0 outside
            // the picture. They are read from the restored rows, so the order top to bottom and
            // left to right is essential.
            const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= static_cast<size_t>(channels)) ? up[i - channels] : 0;
            int pred = 0;
            switch (filter) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: pred = Paeth(a, b, c); break;
                default: error = "bad PNG filter"; return false;
            }
            row[i] = static_cast<uint8_t>(src[i] + pred);
        }
    }
    rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
        for (int ch = 0; ch < 3; ++ch) rgba[p * 4 + ch] = px[p * channels + ch];
        rgba[p * 4 + 3] = channels == 4 ? px[p * channels + 3] : 255;
    }
    return true;
}

}  // namespace engine
