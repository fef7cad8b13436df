// The build configuration of the scene: edition (adverts or not), the on-screen menu icon and
// the social-network share page. The scene builder fills the fields from the settings.
#pragma once

#include "platform/object.h"

namespace driftace {

class ConfigScript : public engine::ComponentOf<ConfigScript> {
public:
    enum class FeatureType : int { Free = 0, Pro = 1 };

    FeatureType BuildFeatures = FeatureType::Free;
    bool IncludeMenuIcon = false;
    bool IncludeFacebook = true;

    // The configuration registered by the last start; falls back to the first active one of the
    // scene, and to a default configuration when the scene has none.
    static const ConfigScript& Instance();
    static engine::Ref<ConfigScript>& instance();  // one per game (GameState)

    void Start() override;
    // Registers before the controller reads it.
    int ExecutionOrder() const override { return -100; }
};

}  // namespace driftace
