// Parse time of the demo board's BSDL files, and of each chip maker's file
// and the whole set of them. The makers' files come from
// ZELTCL_SHARED_DIR/bsdl/files (the environment variable overrides the
// built-in path); without them only the demo board's rows run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bsdl/Bsdl.h"

namespace {

struct File {
    std::string name;
    std::string text;
};

// The files of a folder, those whose name ends in `suffix` if one is given
// (the boards folder holds other files beside its BSDL).
std::vector<File> loadFolder(const std::string &dir, const std::string &suffix = "") {
    std::vector<File> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' || name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files.push_back({e->d_name, text.str()});
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.name < b.name; });
    return files;
}

void parseOne(benchmark::State &state, const File *file) {
    for (auto _ : state)
        benchmark::DoNotOptimize(zel::bsdl::parse(file->text, file->name));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file->text.size()));
}

void parseAll(benchmark::State &state, const std::vector<File> *files) {
    int64_t bytes = 0;
    for (const File &f : *files)
        bytes += int64_t(f.text.size());
    for (auto _ : state)
        for (const File &f : *files)
            benchmark::DoNotOptimize(zel::bsdl::parse(f.text, f.name));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

} // namespace

int main(int argc, char **argv) {
    static const std::vector<File> demo = loadFolder(ZELTCL_SOURCE_DIR "/boards", ".bsd");
    if (demo.empty()) {
        std::fprintf(stderr, "no BSDL files in %s\n", ZELTCL_SOURCE_DIR "/boards");
        return 1;
    }
    benchmark::RegisterBenchmark("parse/demo_board", parseAll, &demo)->Unit(benchmark::kMicrosecond);
    const char *env = std::getenv("ZELTCL_SHARED_DIR");
    const std::string corpus = std::string(env ? env : ZELTCL_SHARED_DIR) + "/bsdl/files";
    static const std::vector<File> files = loadFolder(corpus);
    if (files.empty())
        std::fprintf(stderr, "no chip makers' BSDL files in %s: their rows are left out\n", corpus.c_str());
    for (const File &f : files)
        benchmark::RegisterBenchmark(("parse/" + f.name).c_str(), parseOne, &f)->Unit(benchmark::kMicrosecond);
    if (!files.empty())
        benchmark::RegisterBenchmark("parse/whole_corpus", parseAll, &files)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
