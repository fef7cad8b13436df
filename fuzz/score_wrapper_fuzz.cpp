// The stored score queue's wrapper text, both ways. The first byte picks the direction:
// - even: the input is a stored text; whatever it reads as must write and read back the same;
// - odd: the input gives the fields of a queued score, which must survive a write and a read.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "wire/score_data.h"

namespace {

using driftace::BulkDeliveryWrapper;
using driftace::BulkDeliveryWrapperHelper;
using driftace::ScoreData;

// Takes fixed-size values and texts off the front of the input.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <class T>
    T Take() {
        T value{};
        const size_t n = std::min(sizeof(T), size_);
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }
    std::string Text(size_t max) {
        const size_t n = std::min<size_t>(std::min<size_t>(Take<uint8_t>(), max), size_);
        std::string s(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

bool SameRecord(const ScoreData& a, const ScoreData& b) { return a == b; }

void ReadWriteRead(std::string_view text) {
    driftace::Notes notes;
    auto first = BulkDeliveryWrapperHelper::DeserializeWithScoreData(text, &notes);
    if (!first) return;
    const std::string written = BulkDeliveryWrapperHelper::SerializeWithScoreData(*first);
    auto second = BulkDeliveryWrapperHelper::DeserializeWithScoreData(written, &notes);
    fuzz::Require(second.has_value(), "a wrapper that was read can be read again once written");
    fuzz::Require(BulkDeliveryWrapperHelper::SerializeWithScoreData(*second) == written,
                  "writing what was read is a fixed point");
}

void WriteRead(Bytes& in) {
    BulkDeliveryWrapper<ScoreData> w;
    w.uid = driftace::Uuid(in.Take<std::array<uint8_t, 16>>());
    w.status = static_cast<driftace::BulkDeliveryWrapperStatus>(in.Take<uint8_t>() % 3);
    // A queueing time as the clock gives it: finite and not negative.
    w.timestamp = std::fabs(in.Take<double>());
    if (!std::isfinite(w.timestamp)) w.timestamp = 0;
    w.o.game = in.Take<int32_t>();
    w.o.mode = in.Take<int32_t>();
    w.o.valueMajor = in.Take<int64_t>();
    w.o.valueMinor = in.Take<int64_t>();
    w.o.platform = in.Take<int32_t>();
    w.o.installUid = driftace::Uuid(in.Take<std::array<uint8_t, 16>>()).ToString();
    w.o.hash = "0123456789";
    // Any name a player can type, but for the three escapes, which the format cannot tell from
    // escaped characters ("%3D" comes back as "=").
    w.o.userName = in.Text(64);
    for (const char* escape : {"%3D", "%2C", "%7C", "%3d", "%2c", "%7c"})
        if (w.o.userName.find(escape) != std::string::npos) return;

    const std::string text = BulkDeliveryWrapperHelper::SerializeWithScoreData(w);
    auto back = BulkDeliveryWrapperHelper::DeserializeWithScoreData(text);
    fuzz::Require(back.has_value(), "a written wrapper reads back");
    fuzz::Require(back->uid == w.uid && back->status == w.status, "id and status survive");
    fuzz::Require(std::fabs(back->timestamp - w.timestamp) <= 1e-14 * std::fabs(w.timestamp) + 1e-300,
                  "the time survives to 15 digits");
    fuzz::Require(SameRecord(back->o, w.o), "the score record survives, its name whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        ReadWriteRead(fuzz::Text(data + 1, size - 1));
    } else {
        Bytes in(data + 1, size - 1);
        WriteRead(in);
    }
    return 0;
}
