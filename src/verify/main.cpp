// driftace-verify: replays run records and prints one verdict a record, as a line of JSON.
//
//   driftace-verify FILE...   every non-empty line of each file is one encoded record
//   driftace-verify --stdin   one record a line until the end of input, each answered (and
//                             flushed) as it comes, for a long-lived worker process
//
// Exit status 0, unless an input could not be read (then 2).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "verify/verifier.h"

namespace {

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

void Answer(driftace::Verifier& verifier, const std::string& line) {
    const std::string verdict = verifier.Check(line);
    std::fwrite(verdict.data(), 1, verdict.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: driftace-verify FILE... | driftace-verify --stdin\n", stderr);
        return 2;
    }
    driftace::Verifier verifier;
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs("usage: driftace-verify FILE... | driftace-verify --stdin\n"
                   "Replays DriftAce run records, one encoded record a line (each non-empty line of each FILE),\n"
                   "and prints one JSON verdict a record on standard output.\n"
                   "\n"
                   "  --stdin                read one record a line from standard input until its end,\n"
                   "                         answering (and flushing) each line before the next is read\n"
                   "  -h, --help             print this help and exit\n"
                   "\n"
                   "Exit codes: 0 done (whatever the verdicts), 2 an input that could not be read.\n",
                   stdout);
        return 0;
    }
    if (first == "--stdin") {
        std::string line;
        while (std::getline(std::cin, line)) {
            line = Trimmed(std::move(line));
            // Every line gets its answer, so that a caller reading one line per line sent stays in step.
            Answer(verifier, line);
        }
        return std::cin.bad() ? 2 : 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "driftace-verify: cannot read %s\n", argv[i]);
            status = 2;
            continue;
        }
        std::string line;
        while (std::getline(in, line)) {
            line = Trimmed(std::move(line));
            if (!line.empty()) Answer(verifier, line);
        }
        if (in.bad()) {
            std::fprintf(stderr, "driftace-verify: cannot read %s\n", argv[i]);
            status = 2;
        }
    }
    return status;
}
