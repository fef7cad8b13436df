#include "tracking/data/user.h"

#include "platform/device.h"
#include "tracking/reports/app_install.h"
#include "tracking/tracking_state.h"
#include "tracking/utils/log_secrets.h"
#include "tracking/utils/time_util.h"
#include "wire/data_helper_base.h"

namespace driftace {
namespace {

TrackingState::User& State() { return TrackingState::Current().user; }

}  // namespace

void User::setApiKey(std::string pApiKey, std::string pSecret) {
    // Must come before the moves below, which take the text out of pSecret.
    MaskSecretInLog(pSecret);
    State().sApiKey = std::move(pApiKey);
    State().sSecret = std::move(pSecret);
}

const std::string& User::getApiKey() { return State().sApiKey; }
const std::string& User::getSecret() { return State().sSecret; }

void User::setInstallCallbackData(std::optional<InstallNativeCallbackData> data) {
    State().sInstallCallbackData = std::move(data);
}

const std::optional<InstallNativeCallbackData>& User::installCallbackData() { return State().sInstallCallbackData; }

std::string User::getInstallerPackageName() {
    const auto& data = State().sInstallCallbackData;
    return data ? data->installerPackageName : std::string();
}

std::string User::getInstallUid() {
    const auto& data = State().sInstallCallbackData;
    return data ? data->installUid : AppInstall::sInstallUid();
}

std::string User::GetLocationString() {
    const auto location = engine::Device::lastLocation().value_or(engine::LocationData{});
    return DataHelperBase::SingleText(static_cast<float>(location.latitude)) + ";" +
           DataHelperBase::SingleText(static_cast<float>(location.longitude)) + ";" +
           DataHelperBase::SingleText(static_cast<float>(location.horizontal_accuracy));
}

int32_t User::GetTimeZoneOffsetMin() { return TimeUtil::RoundOffsetMinutes(TimeUtil::LocalOffsetMinutes()); }

void User::ResetForTests() {
    if (engine::Engine::HasCurrent()) State() = {};
}

}  // namespace driftace
