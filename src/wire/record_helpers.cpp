/*
 * Converts five kinds of record to and from comma-separated key=value text. Each kind has one
 * field list, a template that takes a visitor: SerializeData runs it with a Writer that builds the
 * text, and the reading side runs it with a FieldReader that looks each key up in a parsed map.
 * DeserializeData parses the text first and then hands the map to getFromNameValueCollection,
 * which can also be called directly with a map. Reading is all or nothing: a record comes back
 * complete or not at all.
 */
#include "wire/record_helpers.h"

namespace driftace {
namespace {

// Reads the fields of one parsed record; the first missing key or bad number spoils the read.
class FieldReader {
public:
    // Keeps a reference, not a copy, so the map must outlive the reader.
    explicit FieldReader(const KeyValueMap& items) : items_(items) {}
    bool ok() const { return ok_; }

    // Takes the value exactly as the map holds it. The method names and parameter order here have
    // to match those of Writer, since the same field lists call both.
    void Raw(std::string_view key, std::string& out) {
        if (auto v = Find(key)) out = *v;
    }
    // Undoes the escaping of the value after the text has been split into keys and values.
    void Escaped(std::string_view key, std::string& out) {
        if (auto v = Find(key)) out = Strings::decodeDataValues(*v);
    }
    // A number that does not read leaves the field at its old value and clears ok_. Reading then
    // goes on with the next field, and nothing sets ok_ back to true.
    void Int(std::string_view key, int32_t& out) {
        if (auto v = Find(key)) {
            if (auto n = DataHelperBase::ReadInt32(*v))
                out = *n;
            else
                ok_ = false;
        }
    }
    void Double(std::string_view key, double& out) {
        if (auto v = Find(key)) {
            if (auto d = DataHelperBase::ReadDouble(*v))
                out = *d;
            else
                ok_ = false;
        }
    }

private:
    // Only an absent key counts as a failure here; a key with an empty value is found, and the
    // calling method decides whether that value will do. The pointer leads into the map.
    const std::string* Find(std::string_view key) {
        auto it = items_.find(key);
        if (it == items_.end()) {
            ok_ = false;
            return nullptr;
        }
        return &it->second;
    }
    const KeyValueMap& items_;
    bool ok_ = true;
};

// Each record lists its fields once, in wire order, for a visitor: the writer (record -> text)
// and the reader (parsed map -> record) walk the same list, so the two cannot drift apart.
template <class Record, class Fields>
std::optional<Record> Read(const KeyValueMap& items, Fields fields) {
    Record record;
    FieldReader reader(items);
    // The whole list runs even after a failure, so ok() means something only once this call is
    // done. A partly filled record is then dropped.
    fields(reader, record);
    if (!reader.ok()) return std::nullopt;
    return record;
}

// The decltype takes the return type from the helper's own getFromNameValueCollection without
// calling it, so this one template serves all the record kinds.
template <class Helper>
auto Deserialize(std::string_view text, Notes* notes) -> decltype(Helper::getFromNameValueCollection(KeyValueMap{})) {
    // The parser is the only step that gets the notes. A missing key or bad number found later
    // gives nullopt without adding one.
    auto items = Strings::keyValueParse(text, ',', notes);
    if (!items) return std::nullopt;
    return Helper::getFromNameValueCollection(*items);
}

}  // namespace

// --- install ---------------------------------------------------------------------------

template <class Visitor, class Data>
static void AppInstallFields(Visitor& v, Data& d) {
    using K = AppInstallDataKeys;
    // Data is deduced as const when writing and is the plain type when reading, so one body serves
    // both. A field added to this list is also required by the reader: texts written before the
    // addition no longer read.
    v.Raw(K::installUid, d.installUid);
    v.Escaped(K::packageName, d.packageName);
    v.Escaped(K::appVersionName, d.appVersionName);
    v.Int(K::platformId, d.platformId);
    v.Int(K::sdkVersionCode, d.sdkVersionCode);
    v.Int(K::screenWidth, d.screenWidth);
    v.Int(K::screenHeight, d.screenHeight);
    v.Double(K::screenDpi, d.screenDpi);
    v.Escaped(K::deviceModel, d.deviceModel);
    v.Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier);
    v.Escaped(K::operatingSystem, d.operatingSystem);
    v.Escaped(K::engineVersion, d.engineVersion);
    // Escaped here but raw in the session and ad session records, so the lists are not
    // interchangeable. Switching a field between Raw and Escaped changes how texts already written
    // are read.
    v.Escaped(K::location, d.location);
    v.Raw(K::language, d.language);
}

std::string AppInstallDataHelper::SerializeData(const AppInstallData& d) {
    // The type goes to the writer and is not part of the field list, so reading back does not
    // compare it. A caller with mixed records has to pick the right helper itself.
    Writer writer(AppInstallData::type);
    AppInstallFields(writer, d);
    return writer.Text();
}

std::optional<AppInstallData> AppInstallDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppInstallDataHelper>(text, notes);
}

std::optional<AppInstallData> AppInstallDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    // The template arguments are spelled out because a bare template name cannot be passed as a
    // function. Data is non-const here, since the reader fills the record.
    return Read<AppInstallData>(items, AppInstallFields<FieldReader, AppInstallData>);
}

// --- session ---------------------------------------------------------------------------

template <class Visitor, class Data>
static void AppSessionFields(Visitor& v, Data& d) {
    using K = AppSessionDataKeys;
    v.Raw(K::installUid, d.installUid);
    v.Raw(K::sessionUid, d.sessionUid);
    v.Escaped(K::packageName, d.packageName);
    v.Int(K::platformId, d.platformId);
    v.Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin);
    v.Escaped(K::appVersionName, d.appVersionName);
    // Unlike in the install record, the location is raw, so the reader hands it back without
    // decoding.
    v.Raw(K::location, d.location);
}

std::string AppSessionDataHelper::SerializeData(const AppSessionData& d) {
    Writer writer(AppSessionData::type);
    AppSessionFields(writer, d);
    return writer.Text();
}

std::optional<AppSessionData> AppSessionDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppSessionDataHelper>(text, notes);
}

// Extra keys in the map do no harm, as only the listed ones are looked up, and their order in the
// text does not matter for reading.
std::optional<AppSessionData> AppSessionDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    return Read<AppSessionData>(items, AppSessionFields<FieldReader, AppSessionData>);
}

// --- update ----------------------------------------------------------------------------

template <class Visitor, class Data>
static void AppUpdateFields(Visitor& v, Data& d) {
    using K = AppUpdateDataKeys;
    v.Raw(K::installUid, d.installUid);
    v.Escaped(K::packageName, d.packageName);
    v.Int(K::platformId, d.platformId);
    v.Escaped(K::appVersionName, d.appVersionName);
    v.Int(K::sdkVersionCode, d.sdkVersionCode);
    // The operating system and engine version are raw here, though the install record escapes
    // both.
    v.Raw(K::operatingSystem, d.operatingSystem);
    v.Raw(K::engineVersion, d.engineVersion);
}

std::string AppUpdateDataHelper::SerializeData(const AppUpdateData& d) {
    Writer writer(AppUpdateData::type);
    AppUpdateFields(writer, d);
    return writer.Text();
}

std::optional<AppUpdateData> AppUpdateDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppUpdateDataHelper>(text, notes);
}

std::optional<AppUpdateData> AppUpdateDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    return Read<AppUpdateData>(items, AppUpdateFields<FieldReader, AppUpdateData>);
}

// --- ad session ------------------------------------------------------------------------

template <class Visitor, class Data>
static void AdSessionFields(Visitor& v, Data& d) {
    using K = AdSessionDataKeys;
    // All 17 fields must be present: a text that holds 16 of these keys gives nullopt, whichever
    // one is missing.
    v.Raw(K::installUid, d.installUid);
    v.Raw(K::adSessionUid, d.adSessionUid);
    v.Escaped(K::packageName, d.packageName);
    v.Int(K::platformId, d.platformId);
    v.Int(K::sdkVersionCode, d.sdkVersionCode);
    v.Int(K::internetReachability, d.internetReachability);
    v.Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin);
    v.Escaped(K::appVersionName, d.appVersionName);
    v.Raw(K::language, d.language);
    v.Raw(K::location, d.location);
    v.Int(K::screenWidth, d.screenWidth);
    v.Int(K::screenHeight, d.screenHeight);
    v.Double(K::screenDpi, d.screenDpi);
    // Raw here, while the install record escapes the device model.
    v.Raw(K::deviceModel, d.deviceModel);
    v.Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier);
    v.Raw(K::operatingSystem, d.operatingSystem);
    v.Raw(K::engineVersion, d.engineVersion);
}

std::string AdSessionDataHelper::SerializeData(const AdSessionData& d) {
    Writer writer(AdSessionData::type);
    AdSessionFields(writer, d);
    return writer.Text();
}

std::optional<AdSessionData> AdSessionDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AdSessionDataHelper>(text, notes);
}

std::optional<AdSessionData> AdSessionDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    return Read<AdSessionData>(items, AdSessionFields<FieldReader, AdSessionData>);
}

// --- install data of the native plug-in ------------------------------------------------

template <class Visitor, class Data>
static void InstallNativeCallbackFields(Visitor& v, Data& d) {
    using K = InstallNativeCallbackDataKeys;
    v.Raw(K::installUid, d.installUid);
    // This is the one record kind whose package name is raw; the other four escape it.
    v.Raw(K::packageName, d.packageName);
    v.Escaped(K::referrer, d.referrer);
    v.Escaped(K::installerPackageName, d.installerPackageName);
}

std::string InstallNativeCallbackDataHelper::SerializeData(const InstallNativeCallbackData& d) {
    Writer writer(InstallNativeCallbackData::type);
    InstallNativeCallbackFields(writer, d);
    return writer.Text();
}

std::optional<InstallNativeCallbackData> InstallNativeCallbackDataHelper::DeserializeData(std::string_view text,
                                                                                          Notes* notes) {
    return Deserialize<InstallNativeCallbackDataHelper>(text, notes);
}

// With no numbers in the list, a missing key is the only thing that can make this fail.
std::optional<InstallNativeCallbackData> InstallNativeCallbackDataHelper::getFromNameValueCollection(
    const KeyValueMap& items) {
    return Read<InstallNativeCallbackData>(items, InstallNativeCallbackFields<FieldReader, InstallNativeCallbackData>);
}

}  // namespace driftace
