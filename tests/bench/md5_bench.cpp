// How fast file_md5 hashes a large file compared with the MD5 library on
// bytes already in memory. The two should be close: a gap is the read loop
// (buffer size, system calls, copies), which is what this is here to show.
//
//   hm2_md5_bench [Google Benchmark flags] [FOLDER]
//
// FOLDER (default: the temporary folder) receives a 256 MiB file for the
// run; it is deleted at the end. The file is read once before timing so that
// it comes from the file cache, as the installer's files do after a status.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "engine/file_helpers.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr std::size_t kChunk = 65536;  // file_md5's read size

std::string g_file;

std::unique_ptr<std::byte[]> random_bytes(std::size_t size) {
    auto bytes = std::make_unique<std::byte[]>(size);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::byte>(v >> (8 * k));
    }
    return bytes;
}

// The library alone: `range(0)` bytes per update call, 256 MiB per
// iteration, from one buffer that stays in the processor's cache.
void md5_memory_hot(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const auto buffer = random_bytes(chunk);
    for (auto _ : state) {
        platform::Md5 md5;
        for (std::size_t done = 0; done < kFileSize; done += chunk)
            md5.update({buffer.get(), chunk});
        benchmark::DoNotOptimize(md5.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(md5_memory_hot)->Arg(16384)->Arg(kChunk)->Unit(benchmark::kMillisecond);

// The library on a 256 MiB buffer in memory, fed 64 KiB at a time: the same
// bytes file_md5 sees, without the file.
void md5_memory_256mib(benchmark::State& state) {
    const auto buffer = random_bytes(kFileSize);
    for (auto _ : state) {
        platform::Md5 md5;
        for (std::size_t done = 0; done < kFileSize; done += kChunk)
            md5.update({buffer.get() + done, kChunk});
        benchmark::DoNotOptimize(md5.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(md5_memory_256mib)->Unit(benchmark::kMillisecond);

// The read loop alone: the file in 64 KiB reads through one buffer, no hash.
void read_file_256mib(benchmark::State& state) {
    const auto buffer = std::make_unique<std::byte[]>(kChunk);
    for (auto _ : state) {
        auto file = platform::InputFile::open(g_file);
        if (!file) {
            state.SkipWithError(file.error().c_str());
            return;
        }
        std::size_t total = 0;
        for (;;) {
            const auto n = file->read({buffer.get(), kChunk});
            if (!n || *n == 0) break;
            total += *n;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(read_file_256mib)->Unit(benchmark::kMillisecond);

// The engine's file_md5 on the 256 MiB file.
void file_md5_256mib(benchmark::State& state) {
    for (auto _ : state) {
        const auto digest = engine::file_md5(g_file);
        if (!digest) {
            state.SkipWithError(digest.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(digest->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(file_md5_256mib)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [benchmark flags] [FOLDER]\n", argv[0]);
        return 2;
    }
    const std::string folder = argc == 2 ? argv[1] : platform::temp_directory();
    g_file = platform::join_path(folder, "hm2_md5_bench.bin");
    {
        const auto bytes = random_bytes(kFileSize);
        if (auto r = platform::write_file(g_file, {bytes.get(), kFileSize}); !r) {
            std::fprintf(stderr, "cannot write %s: %s\n", g_file.c_str(), r.error().c_str());
            return 1;
        }
    }
    static_cast<void>(engine::file_md5(g_file));  // into the file cache
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    static_cast<void>(platform::remove_file(g_file));
    return 0;
}
