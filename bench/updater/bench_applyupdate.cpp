// Measures apply_update installing a 200 MB tree of 2,000 files, each replacing an installed one,
// against cp -a doing the same and flushing it to the disk: alternating in one run, a ratio per
// round.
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

// How one of the three ways of doing the update went in each round.
struct Series
{
    std::vector<Times> times;
    double medianWall() const
    {
        std::vector<double> walls;
        for (const Times &t : times)
            walls.push_back(t.wall);
        return median(walls);
    }
};

void printRatios(const std::string &label, const Series &measured, const Series &baseline)
{
    std::vector<double> wall, cpu;
    for (std::size_t i = 0; i < measured.times.size(); ++i) {
        wall.push_back(measured.times[i].wall / baseline.times[i].wall);
        cpu.push_back(measured.times[i].cpu / baseline.times[i].cpu);
    }
    std::cout << label << ": median " << median(wall) << ", min "
              << *std::min_element(wall.begin(), wall.end()) << ", max "
              << *std::max_element(wall.begin(), wall.end()) << " over " << wall.size()
              << " pairs (cpu median " << median(cpu) << ")\n";
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string applyUpdate = argc > 1 ? argv[1] : APPLY_UPDATE_PATH;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    std::string pattern = (base / "apply_update_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a folder under " << base << "\n";
        return 1;
    }
    const fs::path root = pattern;
    // The installed files as they are before each update, kept apart from every run.
    const fs::path original = root / "original";
    const fs::path program = root / "program";
    const fs::path unpacked = program / "update_temp" / "unpacked";
    const fs::path backup = program / "update_temp" / "backup";
    // Where cp finds the installed files and saves them.
    const fs::path cpInstalled = root / "cp_installed";
    const fs::path cpBackup = root / "cp_backup";

    try {
        Random random { 0x9e3779b97f4a7c15ull };
        const std::vector<std::uint64_t> sizes = fileSizes(random);
        std::uint64_t sum = 0;
        for (int i = 0; i < fileCount; ++i) {
            // Every file of the update replaces an installed one, so every file is backed up.
            writeRandomFile(original / relativePath(i), sizes[i], random);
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

        // Each way starts from the installed files as they were, with an empty backup; written data
        // is flushed before each measure so that no run pays for the one before.
        auto installOriginal = [&](const fs::path &installed, const fs::path &saved) {
            for (const fs::directory_entry &entry : fs::directory_iterator(original))
                fs::remove_all(installed / entry.path().filename());
            fs::remove_all(saved);
            run({ "cp", "-a", original.string() + "/.", installed.string() });
            run({ "sync" });
        };
        auto applyRun = [&] {
            fs::remove(program / "update_temp" / "update_record");
            installOriginal(program, backup);
            Times t = run(
                { applyUpdate, "--ldp", program.string(), "--lfn", "launcher.sh" }, root / "console.txt");
            // apply_update waits this long before it copies; it is no part of the copying.
            t.wall -= fixedWaitSeconds;
            std::string log;
            std::ifstream in(program / "apply_update_log.txt");
            std::getline(in, log, '\0');
            if (log.find("The update is valid") == std::string::npos)
                throw std::runtime_error("apply_update did not install the update");
            return t;
        };
        // The plain baseline: each replaced file copied into a backup folder,
        // then the update copied over the installed files, then all of it flushed to the disk.
        auto cpCopyingRun = [&] {
            installOriginal(cpInstalled, cpBackup);
            return run({ "sh", "-c", "cp -a \"$1\"/. \"$2\" && cp -a \"$3\"/. \"$1\"/ && sync -f \"$1\"",
                "sh", cpInstalled.string(), cpBackup.string(), unpacked.string() });
        };
        // What apply_update does now: each replaced file given a second name in the backup folder,
        // then the update copied into new files in place of the installed ones, then one flush of
        // the file system, which an update must survive a power cut after.
        auto cpLinkingRun = [&] {
            installOriginal(cpInstalled, cpBackup);
            return run({ "sh", "-c",
                "cp -al \"$1\"/. \"$2\" && cp -a --remove-destination \"$3\"/. \"$1\"/ && sync -f \"$1\"",
                "sh", cpInstalled.string(), cpBackup.string(), unpacked.string() });
        };

        Series apply, cpCopying, cpLinking;
        for (int round = 0; round < rounds; ++round) {
            // The order turns from round to round, so that no way always follows the same one.
            for (int k = 0; k < 3; ++k) {
                switch ((round + k) % 3) {
                case 0:
                    apply.times.push_back(applyRun());
                    break;
                case 1:
                    cpCopying.times.push_back(cpCopyingRun());
                    break;
                default:
                    cpLinking.times.push_back(cpLinkingRun());
                    break;
                }
            }
            std::cout << "round " << round + 1 << ": apply_update " << apply.times.back().wall
                      << " s (without its 1000 ms wait), cp -a copying the backup "
                      << cpCopying.times.back().wall << " s, cp -a linking the backup "
                      << cpLinking.times.back().wall << " s\n";
        }

        std::cout << "medians: apply_update " << apply.medianWall() << " s, cp -a copying the backup "
                  << cpCopying.medianWall() << " s, cp -a linking the backup " << cpLinking.medianWall()
                  << " s\n";
        printRatios("ratio apply_update / cp -a copying each replaced file into a backup folder, then the "
                    "update, then "
                    "sync -f",
            apply, cpCopying);
        printRatios(
            "ratio apply_update / cp -a linking each replaced file into a backup folder, then the update "
            "into new files, then sync -f (the work apply_update does)",
            apply, cpLinking);
    } catch (const std::exception &e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
