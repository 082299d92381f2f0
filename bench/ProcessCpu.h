#pragma once
// Processor time and memory of this process and of the engine's helper
// processes it started (the network and web processes), read from /proc, for
// the download benchmarks: they split a download's cost between the engine's
// network process, the user-interface process and the page's process.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ProcStat {
    std::string comm;
    long ppid = 0;
    double cpuSeconds = 0;
};

// Fields of /proc/<pid>/stat; false when the process is gone.
inline bool ReadStat(long pid, ProcStat& stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    stat.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 4) stat.ppid = std::atol(field.c_str());
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    stat.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

// The helper processes started by this one (directly or one level down, as
// through a sandbox launcher) whose name starts with `prefix`.
template <class Visit>
void ForEachHelper(const std::string& prefix, Visit visit) {
    const long self = getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::atol(name.c_str());
        ProcStat stat, parent;
        if (!ReadStat(pid, stat) || stat.comm.rfind(prefix, 0) != 0) continue;
        if (stat.ppid == self || (ReadStat(stat.ppid, parent) && parent.ppid == self)) visit(pid, stat);
    }
}

// Processor seconds the helpers named `prefix...` have used so far.
inline double HelperCpuSeconds(const std::string& prefix) {
    double total = 0;
    ForEachHelper(prefix, [&](long, const ProcStat& stat) { total += stat.cpuSeconds; });
    return total;
}

// A memory line of process `pid` ("self" or a number) in MiB, such as
// "VmRSS:" (resident now) or "VmHWM:" (the peak of resident); 0 when gone.
inline double StatusMiB(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
    return 0;
}

// The peak resident memory in MiB of process `pid` ("self" or a number).
inline double PeakRssMiB(const std::string& pid) { return StatusMiB(pid, "VmHWM:"); }

inline double HelperPeakRssMiB(const std::string& prefix) {
    double peak = 0;
    ForEachHelper(prefix, [&](long pid, const ProcStat&) {
        const double rss = PeakRssMiB(std::to_string(pid));
        if (rss > peak) peak = rss;
    });
    return peak;
}

}  // namespace bench
