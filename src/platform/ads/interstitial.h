// Interstitial adverts: the few operations the game needs of an advert SDK (create an advert for
// a unit identifier, load it with a default request, ask whether it has loaded, show it), and
// the engine module that hands out adverts. The desktop has no advert network: the stand-in
// below serves the game's own house advert.
//
// Game code finds the service with AdService::Of(engine); an engine without one has no adverts.
#pragma once

#include <memory>
#include <string>

#include "platform/engine.h"

namespace engine {

// A load request. The game only ever sends the default one: no targeting, no extras.
struct AdRequest {};

class InterstitialAd {
public:
    virtual ~InterstitialAd() = default;
    // Starts loading in the background of the service; no completion handler.
    virtual void LoadAd(const AdRequest& request) = 0;
    virtual bool IsLoaded() const = 0;
    // Shows the advert full-screen; does nothing unless loaded.
    virtual void Show() = 0;
    virtual const std::string& adUnitId() const = 0;
};

class AdService : public EngineModule {
public:
    virtual std::shared_ptr<InterstitialAd> CreateInterstitial(const std::string& unitId) = 0;
    // The service module of `engine`, or nullptr.
    static AdService* Of(Engine& engine) { return engine.GetModule<AdService>(); }
};

// The desktop stand-in. An advert reports loaded `loadFrames` frames after its load request
// (counted on the engine's frame clock, so headless runs repeat exactly). Showing one counts
// the show; in a window it also covers the screen with the house advert, which closes on a tap
// (the tap goes no further) or after five seconds of engine time. Headless, nothing is drawn and
// the advert closes at once.
//
// Add it after the GUI module: it draws over the GUI layer at the end of the GUI pass.
class StandInAdService : public AdService {
public:
    static constexpr int kDefaultLoadFrames = 30;
    static constexpr double kShowSeconds = 5.0;

    explicit StandInAdService(int loadFrames = kDefaultLoadFrames);
    ~StandInAdService() override;

    std::shared_ptr<InterstitialAd> CreateInterstitial(const std::string& unitId) override;

    void AfterPhysics(Engine& engine) override;
    void EndGui(Engine& engine) override;

    int loadFrames() const { return load_frames_; }
    // Adverts created, load requests and shows so far (tests).
    int createdCount() const { return created_; }
    int loadCount() const { return loads_; }
    int shownCount() const { return shown_; }
    // The house advert is on screen (windowed only).
    bool showing() const { return showing_; }
    const std::string& lastShownUnit() const { return last_unit_; }

private:
    class Ad;
    friend class Ad;
    void OnShow(const std::string& unit);

    int load_frames_;
    int created_ = 0;
    int loads_ = 0;
    int shown_ = 0;
    bool showing_ = false;
    bool show_pending_ = false;
    double shown_at_ = 0;
    std::string last_unit_;
};

}  // namespace engine
