// One GUI pass of 40 widgets in the shape of the menu's scores page: a panel, a title, a column
// of buttons, a dialog window with a text field, and a scroll view of 27 rows. Reports the
// median time per pass (microseconds) over repetitions, without and with the trace.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/gui/gui.h"

namespace {

using namespace engine;

class FortyWidgets : public ComponentOf<FortyWidgets> {
public:
    std::shared_ptr<GuiSkin> skin = MakeDefaultSkin(1080);
    std::vector<std::string> rows;
    std::string name = "Player";
    Vec2 scroll{0, 0};
    int widgets = 0;

    FortyWidgets() {
        for (int i = 0; i < 27; ++i)
            rows.push_back(std::to_string(i + 1) + "  player" + std::to_string(i) + "  " + std::to_string(1000 - i));
    }

    void OnGui() override {
        widgets = 0;
        GUI::SetSkin(skin);
        GUI::Box({81, 96, 918, 1728}, "Top Scores"), ++widgets;
        skin->label.fontSize = 1080 / 22;
        const Vec2 row = skin->label.CalcSize("XXXX");
        GUI::Label({300, 120, 480, 90}, "Top Scores"), ++widgets;
        static const char* const kCaptions[] = {"Weekly", "<", ">", "Refresh", "Back"};
        float y = 290;
        for (const char* caption : kCaptions) {
            if (GUI::Button({135, y, 810, 108}, caption)) scroll = {0, 0};
            ++widgets;
            y += 120;
        }
        GUI::Window(
            0, {240, 700, 600, 400},
            [this](int) {
                GUI::Label({20, 20, 560, 60}, "Please Enter Name"), ++widgets;
                name = GUI::TextField({50, 100, 500, 70}, name, 16), ++widgets;
                GUI::Button({50, 250, 200, 90}, "OK"), ++widgets;
                GUI::Button({350, 250, 200, 90}, "Cancel"), ++widgets;
            },
            ""),
            ++widgets;
        scroll = GUI::BeginScrollView({91.8f, 407.6f, 918, 1232}, scroll, {0, 0, 780.3f, row.y * 28 * 1.1f}), ++widgets;
        for (size_t i = 0; i < rows.size(); ++i) GUI::Label({0, row.y * i, 700, row.y * 1.1f}, rows[i]), ++widgets;
        GUI::EndScrollView();
    }
};

// Moves the pointer over the buttons and presses now and then, so that the input paths run.
class Wiggle : public InputSource {
public:
    void Sample(long long frame, InputState& s) override {
        s.pointer = {200.0f + frame % 7 * 10, 1920.0f - 300.0f - frame % 5 * 120};
        s.pointer_down = frame % 8 == 0;
        s.pointer_up = frame % 8 == 1;
        s.pointer_held = s.pointer_down;
        if (frame % 16 == 3) s.text = "a";
    }
};

void RunPasses(benchmark::State& state, bool traced) {
    Engine engine;
    auto& gui = engine.AddModule(std::make_shared<GuiSystem>());
    if (traced) gui.OpenTrace("/dev/null");
    engine.SetInputSource(std::make_shared<Wiggle>());
    FortyWidgets* probe = nullptr;
    engine.BuildScene([&](Scene& scene) { probe = &scene.Create("Gui").AddComponent<FortyWidgets>(); });
    engine.RunFrame(1.0f / 60);  // starts the component, warms the font caches
    if (probe->widgets != 40) state.SkipWithError("the pass does not draw 40 widgets");
    for (auto _ : state) {
        engine.RunFrame(1.0f / 60);
        benchmark::DoNotOptimize(engine.guiLayer().commands().data());
    }
    state.counters["commands"] = static_cast<double>(engine.guiLayer().commands().size());
}

void BM_GuiPass40(benchmark::State& state) { RunPasses(state, false); }
void BM_GuiPass40Traced(benchmark::State& state) { RunPasses(state, true); }

BENCHMARK(BM_GuiPass40)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_GuiPass40Traced)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
