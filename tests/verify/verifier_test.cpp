// The verifier: the committed records of every build are accepted, tampered ones refused with
// their reason, one process gives the verdicts of one process per record in any order, and the
// --stdin worker answers each line as it comes.
#include "verify/verifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

using driftace::RunRecord;

namespace {

// Gathers the run records, one per line, from the .txt files in tests/records. Blank lines are
// dropped because an empty text would be judged malformed and fail the tests that expect these
// records to pass.
std::vector<std::string> CommittedRecords() {
    std::vector<std::string> out;
    const auto folder = std::filesystem::path(DRIFTACE_SOURCE_DIR) / "tests" / "records";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    // directory_iterator gives files in no specified order; sorting the paths keeps the sequence
    // of records the same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Takes only the first line of headless.txt as the good record that the tests tamper with or send.
// The decoded result is dereferenced at once, so that line must stay a decodable record.
RunRecord Headless() {
    std::ifstream in(std::filesystem::path(DRIFTACE_SOURCE_DIR) / "tests" / "records" / "headless.txt");
    std::string line;
    std::getline(in, line);
    return *driftace::DecodeRunRecord(line);
}

// Runs the verifier program on `args` with `input` on its stdin; its stdout.
std::string RunVerifier(const std::vector<std::string>& args, const std::string& input = "") {
    testing_support::TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it as stdin.
    std::ofstream(in) << input;
    std::string command = DRIFTACE_VERIFY_BINARY;
    // Each argument is wrapped in single quotes for the shell, so an argument must not contain a
    // single quote itself.
    for (const auto& a : args) command += " '" + a + "'";
    command += " < '" + in + "' > '" + out + "'";
    // A refused record is still a normal run: the program must exit with 0 even when its answer is
    // "malformed", since callers pass garbage through here too.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream result(out);
    return std::string(std::istreambuf_iterator<char>(result), {});
}

TEST(Verifier, AcceptsEveryBuildsRecordsAndRefusesTamperedOnesWithTheirReason) {
    driftace::Verifier verifier;
    const auto records = CommittedRecords();
    // Without this an empty or misplaced folder would let the loop below pass with nothing
    // checked.
    ASSERT_GE(records.size(), 3u);
    for (const auto& text : records) {
        const auto claimed = driftace::DecodeRunRecord(text);
        ASSERT_TRUE(claimed);
        const auto j = nlohmann::json::parse(verifier.Check(text));
        EXPECT_EQ(j["reason"], "ok") << j.dump();
        EXPECT_EQ(j["score"], claimed->score);
        EXPECT_EQ(j["death_tick"], claimed->deathTick);
        EXPECT_EQ(j["seed"], claimed->seed);
        EXPECT_EQ(j["install_uid"], claimed->installUid);
        EXPECT_EQ(j["accepted"], true);
    }

    const RunRecord good = Headless();
    struct Case {
        const char* what;
        std::function<void(RunRecord&)> tamper;
        const char* reason;  // nullptr: any refusal
    };
    // The first five edits each have one expected reason; for a death at tick 500, the added tap
    // lands on 501 and must give taps_after_death. The last three change the inputs of the run
    // itself, so the test asks only that the reason is not "ok".
    const Case cases[] = {
        {"a higher score", [](RunRecord& r) { r.score += 1; }, "score_mismatch"},
        {"a later death", [](RunRecord& r) { r.deathTick += 3; }, "death_tick_mismatch"},
        {"another version", [](RunRecord& r) { r.simVersion += 1; }, "sim_version"},
        {"a tap after death", [](RunRecord& r) { r.tapTicks.push_back(r.deathTick + 1); }, "taps_after_death"},
        {"no taps", [](RunRecord& r) { r.tapTicks.clear(); }, "no_death"},
        {"another seed", [](RunRecord& r) { r.seed += 1; }, nullptr},
        {"a tap one tick late", [](RunRecord& r) { r.tapTicks[r.tapTicks.size() / 2] += 1; }, nullptr},
        {"the last tap left out", [](RunRecord& r) { r.tapTicks.pop_back(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so one tampering never carries over into the next.
        RunRecord r = good;
        c.tamper(r);
        const auto j = nlohmann::json::parse(verifier.Check(driftace::EncodeRunRecord(r)));
        EXPECT_EQ(j["accepted"], false);
        if (c.reason) EXPECT_EQ(j["reason"], c.reason);
        else EXPECT_NE(j["reason"], "ok");
    }
    // Text that cannot be decoded has no claimed score or seed to report, so the answer is
    // compared whole: just these two keys, for the empty string as well.
    EXPECT_EQ(verifier.Check("not a record!"), R"({"accepted":false,"reason":"malformed"})");
    EXPECT_EQ(verifier.Check(""), R"({"accepted":false,"reason":"malformed"})");
}

TEST(Verifier, OneProcessGivesTheVerdictsOfOneProcessPerRecordInAnyOrder) {
    std::vector<std::string> records = CommittedRecords();
    RunRecord tampered = Headless();
    tampered.score += 2;
    // A refused record and an undecodable one join the good ones, so state left behind by either
    // would show up as a changed verdict.
    records.push_back(driftace::EncodeRunRecord(tampered));
    records.push_back("garbage");

    std::string separate;
    // A new process per record; the answers, newlines included, are joined into the exact output
    // expected from a single process.
    for (const auto& r : records) separate += RunVerifier({"--stdin"}, r + "\n");
    std::string all;
    for (const auto& r : records) all += r + "\n";
    EXPECT_EQ(RunVerifier({"--stdin"}, all), separate);

    // Reversed, from a file: the same verdicts in the reversed order (blank lines skipped there).
    testing_support::TempDir dir;
    std::ofstream file(dir.file("records"));
    for (auto it = records.rbegin(); it != records.rend(); ++it) file << *it << "\n\n";
    // The stream is still in scope when the verifier runs, so it has to be closed here for the
    // buffered records to reach the file.
    file.close();
    std::vector<std::string> lines;
    std::stringstream in(separate);
    // getline strips the newline, so it is put back on each answer before the answers are joined
    // in reverse.
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    std::string reversed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
    EXPECT_EQ(RunVerifier({dir.file("records")}), reversed);
}

TEST(Verifier, TheStdinWorkerAnswersEachLineBeforeTheNextArrives) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        // The child must drop its copy of the write end; while one is open, its stdin would never
        // reach end of file after the parent closes its own.
        close(to_child[1]);
        close(from_child[0]);
        execl(DRIFTACE_VERIFY_BINARY, DRIFTACE_VERIFY_BINARY, "--stdin", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the test program's exit
        // handlers in the forked copy, and 127 makes the status check at the end fail.
        _exit(127);
    }
    close(to_child[0]);
    // With the parent's copy of the write end gone, a child that dies gives end of file in
    // readLine at once instead of a wait for the timeout.
    close(from_child[1]);
    // Reads one byte at a time, so nothing after the newline is consumed. Silence for 60 seconds,
    // end of file or a read error returns the partial text with a marker, which fails the
    // expectations rather than hanging the test.
    auto readLine = [&] {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{from_child[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || read(from_child[0], &c, 1) != 1) return line + "<no answer>";
            if (c == '\n') return line;
            line += c;
        }
    };
    const std::string good = driftace::EncodeRunRecord(Headless()) + "\n";
    // Each answer is read before the next line is written, so a worker that held its output back
    // until end of input would time out here. The second round shows that a malformed line does
    // not stop the worker.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(write(to_child[1], good.data(), good.size()), static_cast<ssize_t>(good.size()));
        EXPECT_NE(readLine().find(R"("reason":"ok")"), std::string::npos);
        ASSERT_EQ(write(to_child[1], "x\n", 2), 2);
        EXPECT_EQ(readLine(), R"({"accepted":false,"reason":"malformed"})");
    }
    // End of file on stdin is what ends the worker, so this close must come before the blocking
    // waitpid.
    close(to_child[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(from_child[0]);
}

}  // namespace
