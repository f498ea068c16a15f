// Measures apply_update installing a 200 MB tree of 2,000 files against cp -a of the same tree.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 2000;
constexpr std::uint64_t minSize = 1024;
constexpr std::uint64_t maxSize = 4 * 1024 * 1024;
constexpr std::uint64_t totalSize = 200ull * 1024 * 1024;
// apply_update waits this long before it copies; it is no part of the copying.
constexpr double fixedWaitSeconds = 1.0;

struct Random
{
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Sizes skewed towards small files, from 1 KB to 4 MB, scaled to the total.
std::vector<std::uint64_t> fileSizes(Random &random)
{
    std::vector<double> raw(fileCount);
    for (double &size : raw)
        size = minSize * std::pow(double(maxSize) / minSize, std::pow(random.unit(), 2.5));
    raw[0] = minSize;
    raw[1] = maxSize;
    std::vector<std::uint64_t> sizes(fileCount);
    double scale = 1.0;
    for (int round = 0; round < 100; ++round) {
        std::uint64_t sum = 0;
        for (int i = 0; i < fileCount; ++i) {
            const double scaled = i < 2 ? raw[i] : raw[i] * scale;
            sizes[i] = std::clamp<std::uint64_t>(std::uint64_t(scaled), minSize, maxSize);
            sum += sizes[i];
        }
        if (std::llabs(static_cast<long long>(sum - totalSize)) < 64 * 1024)
            break;
        scale *= double(totalSize) / double(sum);
    }
    return sizes;
}

std::string relativePath(int index)
{
    // 20 folders of 5 sub-folders of 20 files.
    return "dir" + std::to_string(index / 100) + "/sub" + std::to_string(index / 20 % 5) + "/file"
        + std::to_string(index % 20) + ".bin";
}

void writeRandomFile(const fs::path &path, std::uint64_t size, Random &random)
{
    fs::create_directories(path.parent_path());
    std::vector<std::uint64_t> buffer(8192);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    while (size > 0) {
        for (std::uint64_t &word : buffer)
            word = random.next();
        const std::uint64_t chunk = std::min<std::uint64_t>(size, buffer.size() * 8);
        out.write(reinterpret_cast<const char *>(buffer.data()), std::streamsize(chunk));
        size -= chunk;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

struct Times
{
    double wall = 0;
    double cpu = 0; // user and system time of the process and its children
};

Times run(const std::vector<std::string> &command, const fs::path &output = "/dev/null")
{
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // apply_update prints a line per file; a terminal must not be part of what is measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " failed");
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return { std::chrono::duration<double>(end - start).count(),
        seconds(usage.ru_utime) + seconds(usage.ru_stime) };
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string applyUpdate = argc > 1 ? argv[1] : APPLY_UPDATE_PATH;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    std::string pattern = (base / "apply_update_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a folder under " << base << "\n";
        return 1;
    }
    const fs::path root = pattern;
    const fs::path program = root / "program";
    const fs::path unpacked = program / "update_temp" / "unpacked";

    try {
        Random random { 0x9e3779b97f4a7c15ull };
        const std::vector<std::uint64_t> sizes = fileSizes(random);
        std::uint64_t sum = 0;
        for (int i = 0; i < fileCount; ++i) {
            // Every file of the update replaces an installed one, so every file is backed up.
            writeRandomFile(program / relativePath(i), sizes[i], random);
            writeRandomFile(unpacked / relativePath(i), sizes[i], random);
            sum += sizes[i];
        }
        {
            std::ofstream launcher(program / "launcher.sh");
            launcher << "#!/bin/sh\ncase \"$1\" in \"--is-valid\") echo update-valid;; esac\n";
        }
        fs::permissions(program / "launcher.sh", fs::perms::owner_all, fs::perm_options::add);

        std::cout << "tree: " << fileCount << " files, " << sum / (1024.0 * 1024.0) << " MB, "
                  << *std::min_element(sizes.begin(), sizes.end()) << " to "
                  << *std::max_element(sizes.begin(), sizes.end()) << " bytes\n";

        // Written data is flushed before each measure so that no run pays for the one before.
        run({ "sync" });
        const Times cpFirst = run({ "cp", "-a", unpacked.string(), (root / "cp1").string() });
        run({ "sync" });
        Times apply
            = run({ applyUpdate, "--ldp", program.string(), "--lfn", "launcher.sh" }, root / "console.txt");
        apply.wall -= fixedWaitSeconds;
        run({ "sync" });
        const Times cpSecond = run({ "cp", "-a", unpacked.string(), (root / "cp2").string() });
        run({ "sync" });
        // The same work with cp: save the installed tree (here cp2), then copy the update over it.
        // Overwriting files costs far more than writing new ones on some file systems.
        const Times cpSameWork = run({ "sh", "-c", "cp -a \"$1\"/. \"$2\" && cp -a \"$3\"/. \"$1\"/", "sh",
            (root / "cp2").string(), (root / "cp3").string(), unpacked.string() });

        std::string log;
        {
            std::ifstream in(program / "apply_update_log.txt");
            std::getline(in, log, '\0');
        }
        if (log.find("The update is valid") == std::string::npos)
            throw std::runtime_error("apply_update did not install the update");

        const Times cp = cpFirst.wall < cpSecond.wall ? cpFirst : cpSecond;
        std::cout << "apply_update, without its 1000 ms wait: " << apply.wall << " s (cpu " << apply.cpu
                  << " s)\n"
                  << "cp -a of the tree into a new folder: " << cp.wall << " s (cpu " << cp.cpu << " s; runs "
                  << cpFirst.wall << ", " << cpSecond.wall << ")\n"
                  << "cp -a of the installed tree to a backup, then of the tree over it: " << cpSameWork.wall
                  << " s (cpu " << cpSameWork.cpu << " s)\n"
                  << "ratio apply_update / cp -a into a new folder: " << apply.wall / cp.wall << "\n"
                  << "ratio apply_update / cp -a doing the same work: " << apply.wall / cpSameWork.wall
                  << " (cpu " << apply.cpu / cpSameWork.cpu << ")\n";
    } catch (const std::exception &e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
