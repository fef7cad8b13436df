/*
 * Assembles the non-course part of a scene: the script holder with its configuration, controller
 * and screens, the sound object with its sources and clips, and the objects for global control and
 * tracking. Data flows one way, from the current Settings into public fields of freshly added
 * components. Two local helpers supply what settings do not hold: an icon painted pixel by pixel,
 * and clips looked up by name. Nothing is kept here between calls; the results live on in the
 * scene's objects.
 */
#include "game/config_script.h"
#include "game/global_control.h"
#include "game/main_script.h"
#include "game/scene_names.h"
#include "game/sound_helper.h"
#include "platform/audio/audio.h"
#include "platform/audio/audio_system.h"
#include "platform/draw2d.h"
#include "platform/engine.h"
#include "platform/scene.h"
#include "platform/settings.h"
#include "scene/build_helpers.h"
#include "scene/game_scene.h"
#include "scene/skins.h"
#include "tracking/tools.h"

namespace driftace {

namespace sv = scene_values;

namespace {

// The menu icon: three bars on a rounded dark square.
std::shared_ptr<const engine::Texture> MakeMenuIcon() {
    constexpr int n = 96;
    auto tex = std::make_shared<engine::Texture>("menu_icon", n, n);
    // Corner radius: a fifth of the side, 19.2 pixels for 96.
    const float r = n * 0.2f;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Clamping gives the nearest point of the inner square from 19.2 to 75.8, and a pixel
            // is inside when it lies within r of that point. Along the straight edges the distance
            // stays below r, so only the corners are cut: pixel (0, 0) is 19.2 away on both axes,
            // and 737 exceeds 368.6, so it stays clear.
            const float cx = std::clamp(static_cast<float>(x), r, n - 1 - r);
            const float cy = std::clamp(static_cast<float>(y), r, n - 1 - r);
            const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            engine::Color c = inside ? engine::Color::Rgba8(28, 40, 72, 210) : engine::Color::Clear();
            // The bounds are fractions of n, so the bars scale with the icon. At 96 they span x 23
            // < x < 73, here pixels 24 to 72, and rows 27 to 34, 45 to 51 and 62 to 69.
            const bool bar = x > n * 0.24f && x < n * 0.76f &&
                             ((y > n * 0.28f && y < n * 0.36f) || (y > n * 0.46f && y < n * 0.54f) ||
                              (y > n * 0.64f && y < n * 0.72f));
            if (inside && bar) c = engine::Color::White();
            tex->SetPixel(x, y, c);
        }
    return tex;
}

// The audio module is asked first; an engine running without one still gets a clip, synthesized
// directly from the same name. A name used below therefore has to suit both routes.
std::shared_ptr<const engine::AudioClip> ClipOf(engine::Scene& scene, const std::string& name) {
    if (auto* audio = scene.engine().GetModule<engine::AudioSystem>()) return audio->Clip(name);
    return engine::ClipSynth::Make(name);
}

}  // namespace

// Does not look for objects from an earlier call, so run it once per scene, with the settings
// already loaded.
void BuildSystems(engine::Scene& scene) {
    const engine::Settings& settings = engine::Settings::Current();

    engine::GameObject& holder = scene.Create(scene_names::kScriptHolder);
    auto& config = holder.AddComponent<ConfigScript>();
    // The match is exact and case-sensitive: "Pro" selects Pro, while "pro", an empty value or a
    // typo falls back to Free.
    config.BuildFeatures =
        settings.values().build.edition == "Pro" ? ConfigScript::FeatureType::Pro : ConfigScript::FeatureType::Free;
    config.IncludeMenuIcon = settings.values().build.include_menu_icon;
    config.IncludeFacebook = settings.values().build.include_facebook;
    auto& controller = holder.AddComponent<MainScript>();
    controller.menuButtonTexture = MakeMenuIcon();
    AttachScreenComponents(holder);

    scene.Create("GlobalControl").AddComponent<GlobalControl>();

    engine::GameObject& sound = scene.Create("SoundHelper");
    // One child per source, so each can hold its own clip and playback state. All are in place
    // before SoundHelper joins the parent.
    for (const char* name : {"SourcePanel", "SourceCoin", "SourcePlayer1", "SourcePlayer2", "SourceAvalanche", "SourceCheer"})
        sound.AddChild(name).AddComponent<engine::AudioSource>();
    auto& helper = sound.AddComponent<SoundHelper>();
    helper.clipMenuItem = ClipOf(scene, "click");
    helper.clipGo = ClipOf(scene, "chime");
    helper.clipCoin = ClipOf(scene, "coin");
    helper.clipCarve = ClipOf(scene, "whoosh");
    helper.clipAvalanche = ClipOf(scene, "rumble");
    helper.clipFallOff = ClipOf(scene, "scream");
    helper.clipHitTerrain = ClipOf(scene, "thud");
    helper.clipNewBest = ClipOf(scene, "triumph");

    engine::GameObject& tracking = scene.Create(sv::kTrackingObjectName);
    auto& tools = tracking.AddComponent<Tools>();
    tools.apiKey = settings.values().tracking.api_key;
    tools.secret = settings.values().tracking.secret;
    tools.appPackageName = settings.values().tracking.app_package_name;
    tools.appVersionName = settings.values().tracking.app_version_name;
    tools.UseLibraryTracking = settings.values().tracking.use_library_tracking;
    tools.UseEngineTracking = settings.values().tracking.use_engine_tracking;
    tools.DetectApplicationPackageName = settings.values().tracking.detect_application_package_name;
}

}  // namespace driftace
