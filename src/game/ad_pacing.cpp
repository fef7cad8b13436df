// Interstitial advert pacing of the controller: at most one advert per 45 seconds of game time,
// shown 1.8 seconds after a run has ended, in the Free edition only.
#include "game/config_script.h"
#include "game/main_script.h"
#include "platform/ads/interstitial.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "wire/data_helper_base.h"

namespace driftace {

void MainScript::LoadInterstitial() {
    if (ConfigScript::Instance().BuildFeatures != ConfigScript::FeatureType::Free) return;
    engine::Log::Line("LoadInterstitial()");
    engine::AdService* service = engine::AdService::Of(engine());
    interstitial = service ? service->CreateInterstitial(engine::Settings::Current().GetString("ads.unit_id")) : nullptr;
    if (interstitial) interstitial->LoadAd(engine::AdRequest{});
}

bool MainScript::IsAdLoaded() const { return interstitial && interstitial->IsLoaded(); }

bool MainScript::CanShowInterstital() {
    const float now = static_cast<float>(engine::Time::time());
    if (now > lastAd + minAdDuration) return true;
    // The platform's default text of a single: up to 7 significant digits ("15", "14.98333").
    engine::Log::Line("next ad in: " + DataHelperBase::SingleText(lastAd + minAdDuration - now));
    return false;
}

engine::Task MainScript::ShowInterstitialDelayed(float pTime) {
    co_await engine::WaitSeconds(pTime);
    MainScript* controller = Instance();
    if (controller && controller->interstitial && controller->interstitial->IsLoaded()) {
        controller->interstitial->Show();
        lastAd = static_cast<float>(engine::Time::time());
    }
}

}  // namespace driftace
