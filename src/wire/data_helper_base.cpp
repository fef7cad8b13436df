#include "wire/data_helper_base.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace driftace {
namespace {

template <class F>
std::string GeneralText(F value, int digits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return "0";  // also for -0
    // The decimal exponent after rounding to `digits` significant digits decides the form:
    // plain digits from 1e-5 up to 10^digits, exponent form outside. (printf's %g would switch
    // to the exponent form below 1e-4 already, one decade too early.)
    char buf[96];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    std::string out;
    if (exponent >= digits || exponent < -5) {
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
        out.assign(buf, res.ptr);
        for (char& c : out)
            if (c == 'e') c = 'E';
        return out;
    }
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits - 1 - exponent);
    out.assign(buf, res.ptr);
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

template <class I>
std::optional<I> ReadInteger(std::string_view text) {
    if (text.empty()) return I{0};
    I value{};
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string DataHelperBase::WrappedKey(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 2);
    out += ',';
    out += key;
    out += '=';
    return out;
}

std::string DataHelperBase::DoubleText(double value) { return GeneralText(value, 15); }
std::string DataHelperBase::SingleText(float value) { return GeneralText(value, 7); }

std::optional<int32_t> DataHelperBase::ReadInt32(std::string_view text) { return ReadInteger<int32_t>(text); }
std::optional<int64_t> DataHelperBase::ReadInt64(std::string_view text) { return ReadInteger<int64_t>(text); }

std::optional<double> DataHelperBase::ReadDouble(std::string_view text) {
    if (text.empty()) return 0.0;
    if (text == "NaN") return std::nan("");
    if (text == "Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    double value = 0;
#if defined(__cpp_lib_to_chars)
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
#else
    // libc++ before 20 (the browser build's) has no floating-point from_chars. strtod in the
    // "C" locale reads the same texts once what from_chars refuses is refused here too: leading
    // space or '+', hexadecimal, and values out of range.
    const char first = text.front();
    if (first == '+' || first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    if (text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    if (errno == ERANGE || end != copy.c_str() + copy.size()) return std::nullopt;
#endif
    // from_chars also takes "inf", "nan(...)" and the like in any case; only the three spellings
    // above are number texts here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> DataHelperBase::Lookup(const KeyValueMap& items, std::string_view key) {
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

DataHelperBase::Writer::Writer(std::string_view type_code) {
    text_.reserve(200);
    text_ += "t=";
    text_ += type_code;
}

DataHelperBase::Writer& DataHelperBase::Writer::Raw(std::string_view key, std::string_view value) {
    text_ += WrappedKey(key);
    text_ += value;
    return *this;
}

DataHelperBase::Writer& DataHelperBase::Writer::Escaped(std::string_view key, std::string_view value) {
    return Raw(key, Strings::encodeDataValues(value));
}

DataHelperBase::Writer& DataHelperBase::Writer::Int(std::string_view key, long long value) {
    return Raw(key, std::to_string(value));
}

DataHelperBase::Writer& DataHelperBase::Writer::Double(std::string_view key, double value) {
    return Raw(key, DoubleText(value));
}

}  // namespace driftace
