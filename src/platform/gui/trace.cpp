#include "platform/gui/trace.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "platform/gui/skin.h"

namespace engine {
namespace {

// A float in its shortest text that reads back as the same 32-bit float, always with a decimal
// point or exponent so that readers see a float (91.8f -> 91.8, 135 -> 135.0); NaN and the
// infinities, which JSON cannot carry, as null.
void AppendFloat(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void AppendFloats(std::string& out, std::initializer_list<float> values) {
    out += '[';
    bool first = true;
    for (float v : values) {
        if (!first) out += ',';
        first = false;
        AppendFloat(out, v);
    }
    out += ']';
}

}  // namespace

bool GuiTrace::Open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "w"));
    return file_ != nullptr;
}

void GuiTrace::Close() { file_.reset(); }

std::string GuiTrace::Format(const GuiTraceEntry& e) {
    std::string out;
    out.reserve(200 + e.text.size());
    out += "{\"frame\":";
    out += std::to_string(e.frame);
    out += ",\"kind\":\"";
    out += e.kind;
    out += "\",\"rect\":";
    AppendFloats(out, {e.rect.x, e.rect.y, e.rect.width, e.rect.height});
    out += ",\"clip\":";
    AppendFloats(out, {e.clip.x, e.clip.y, e.clip.width, e.clip.height});
    out += ",\"text\":";
    // Text that is not valid UTF-8 is written with replacement characters instead of failing.
    out += nlohmann::json(std::string(e.text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ",\"font_size\":";
    out += std::to_string(e.font_size);
    out += ",\"align\":\"";
    out += AlignmentName(e.align);
    out += "\",\"tint\":";
    AppendFloats(out, {e.tint.r, e.tint.g, e.tint.b, e.tint.a});
    out += ",\"enabled\":";
    out += e.enabled ? "true" : "false";
    if (e.shown) {
        out += ",\"shown\":";
        out += nlohmann::json(*e.shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (e.focused) out += ",\"focused\":true";
    if (e.target) {
        out += ",\"target\":";
        AppendFloats(out, {e.target->x, e.target->y, e.target->width, e.target->height});
    }
    out += '}';
    return out;
}

void GuiTrace::WriteLine(const std::string& line) {
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
}

void GuiTrace::Flush() {
    if (file_) std::fflush(file_.get());
}

}  // namespace engine
