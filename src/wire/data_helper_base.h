// Common base of the record serialisers: the ",key=" prefix of every pair after the type pair, the
// number forms of the record text and a writer that lays out one record text.
//
// Numbers are written and read in the invariant form (a "." decimal point whatever the locale),
// so a record text always parses back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/strings.h"

namespace driftace {

class DataHelperBase {
public:
    // "," + key + "=".
    static std::string WrappedKey(std::string_view key);

    // General form of a double: 15 significant digits, no trailing zeros or point, exponent form
    // ("1E+15", "1E-06") only at or above 1e15 and below 1e-5 in magnitude (0.00001 stays plain).
    static std::string DoubleText(double value);
    // The same for single precision with 7 significant digits (location figures).
    static std::string SingleText(float value);

    // Decimal integers with an optional leading "-". The empty text reads as 0; anything else that
    // is not a number in range gives nullopt.
    static std::optional<int32_t> ReadInt32(std::string_view text);
    static std::optional<int64_t> ReadInt64(std::string_view text);
    // Numeric text in the form DoubleText writes (and any other plain decimal or exponent form).
    static std::optional<double> ReadDouble(std::string_view text);

    // Looks `key` up in a parsed record; nullopt when it is missing.
    static std::optional<std::string> Lookup(const KeyValueMap& items, std::string_view key);

protected:
    // Builds one record text: the type pair first, then one pair per field in call order.
    class Writer {
    public:
        explicit Writer(std::string_view type_code);
        Writer& Raw(std::string_view key, std::string_view value);
        Writer& Escaped(std::string_view key, std::string_view value);
        Writer& Int(std::string_view key, long long value);
        Writer& Double(std::string_view key, double value);
        std::string Text() { return std::move(text_); }  // ends the writer

    private:
        std::string text_;
    };
};

}  // namespace driftace
