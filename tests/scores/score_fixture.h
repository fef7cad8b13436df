// Shared set-up of the score client tests: deployment settings pointing at loopback servers,
// credentials and an install uid in the user data, a steerable Unix clock, an engine with a host
// component, and helpers that run frames until something happened (bounded, never timed).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/engine.h"
#include "platform/net/http.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "scores/score.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "tracking/data/user.h"

namespace score_test {

inline constexpr const char* kApiKey = "key-7f3a";
inline constexpr const char* kSecret = "s3cr3t-9b21";
inline constexpr const char* kInstallUid = "4a1c0b7e-2f6d-4e11-9c3a-5b8d7e6f1a20";
inline constexpr const char* kInstallPrefix = "4a1c0b7e";
// 2024-03-07 00:00:00 UTC.
inline constexpr double kMarch7 = 1709769600.0;

// A component that only hosts tasks.
class HostScript : public engine::ComponentOf<HostScript> {};

// Settings, and a game (an engine without a scene) holding the user data and the clock.
class ScoreEnvTest : public ::testing::Test {
protected:
    ScoreEnvTest()
        : settings_({{"servers", "message", engine::Settings::Type::String, std::string()},
                     {"servers", "score", engine::Settings::Type::String, std::string()}}) {}

    void SetUp() override {
        NewGame();
        SetServers("https://127.0.0.1:1", "https://127.0.0.1:1");
        engine::Settings::SetCurrent(&settings_);
    }
    void TearDown() override {
        engine_.reset();
        engine::Settings::SetCurrent(nullptr);
    }
    // A fresh launch (the previous game's engine destroyed first), optionally on a store file:
    // the user data and the test clock set as a launch sets them.
    void NewGame(const std::string& prefs_path = "") {
        engine_.reset();
        engine_ = std::make_unique<engine::Engine>();
        if (!prefs_path.empty()) engine_->AttachPrefs(std::make_unique<engine::PrefStore>(prefs_path));
        driftace::User::setApiKey(kApiKey, kSecret);
        driftace::InstallNativeCallbackData install;
        install.installUid = kInstallUid;
        driftace::User::setInstallCallbackData(install);
        driftace::Score::SetClockForTests([this] { return now; });
    }
    void SetServers(const std::string& message, const std::string& score) {
        std::string error;
        ASSERT_TRUE(settings_.SetFromText("servers", "message", message, error)) << error;
        ASSERT_TRUE(settings_.SetFromText("servers", "score", score, error)) << error;
    }

    double now = kMarch7 + 12 * 3600;
    std::unique_ptr<engine::Engine> engine_;

private:
    engine::Settings settings_;
};

// Adds an engine whose scene holds one host component, the score client's host.
class ScoreEngineTest : public ScoreEnvTest {
protected:
    void SetUp() override {
        ScoreEnvTest::SetUp();
        StartEngine();
    }
    void TearDown() override { ScoreEnvTest::TearDown(); }
    // A fresh launch with a host scene, optionally on a store file.
    void StartEngine(const std::string& prefs_path = "") {
        NewGame(prefs_path);
        BuildHostScene();
    }
    // Rebuilds the scene: the old host is destroyed and a new one made (a scene reload).
    void BuildHostScene() {
        engine_->BuildScene([](engine::Scene& s) { s.Create("Host").AddComponent<HostScript>(); });
        host_ = engine_->scene().Find("Host")->GetComponent<HostScript>();
        driftace::Score::Init(*host_);
    }
    void AddHttp(const testing_support::HttpsTestServer& server) {
        engine_->AddModule(
            std::make_shared<engine::HttpClient>(engine::HttpClient::Options{.ca_file = server.caFile()}));
    }
    // Runs frames until `done` holds; false when it never did.
    bool RunUntil(const std::function<bool()>& done, int max_frames = 20000) {
        for (int i = 0; i < max_frames; ++i) {
            if (done()) return true;
            engine_->RunFrame(1.0f / 60);
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    engine::Engine& eng() { return *engine_; }
    engine::PrefStore& prefs() { return engine_->prefs(); }

    HostScript* host_ = nullptr;
};

}  // namespace score_test
