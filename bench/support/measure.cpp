#include "bench/support/measure.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "base/environment.h"
#include "base/files.h"

namespace pelko::bench {
namespace {

std::string time_text(double seconds) {
    if (seconds < 1e-3) return fmt::format("{:.1f} µs", seconds * 1e6);
    if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
    return fmt::format("{:.2f} s", seconds);
}

enum class Figure { Memory, Other };

void print_row(std::string_view what, std::string_view figure, std::string_view target, bool met,
               Figure kind = Figure::Other) {
    if (kind != Figure::Memory && memory_rows_only()) return;
    fmt::print("| {} | {} | {}{} |\n", what, figure, target, met ? "" : " **missed**");
    std::fflush(stdout);
}

double status_mb(int pid, std::string_view field) {
    std::ifstream status(pid ? fmt::format("/proc/{}/status", pid) : "/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
    }
    return 0;
}

}  // namespace

bool memory_rows_only() {
    static const bool only = environment_variable("PELKO_BENCH_ROWS") == "memory";
    return only;
}

double Samples::percentile(double percent) const {
    auto sorted = seconds_;
    std::ranges::sort(sorted);
    return sorted.at(size_t(percent / 100 * double(sorted.size() - 1) + 0.5));
}

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Samples measure(int runs, const std::function<void()>& work) {
    Samples samples;
    for (int run = 0; run < runs; ++run) samples.add(seconds_of(work));
    return samples;
}

double resident_mb(int pid) {
    return status_mb(pid, "VmRSS:");
}

double peak_resident_mb(int pid) {
    return status_mb(pid, "VmHWM:");
}

double peak_resident_mb_of(const std::function<void()>& work) {
    files::write(Path("/proc/self/clear_refs"), "5").value();
    work();
    return peak_resident_mb();
}

void report_time(std::string_view what, double seconds) {
    print_row(what, time_text(seconds), "", true);
}

void report_ratio(std::string_view what, double seconds, double baseline_seconds, double limit) {
    const double ratio = seconds / baseline_seconds;
    print_row(
        what,
        fmt::format("{:.2f}× ({} / {})", ratio, time_text(seconds), time_text(baseline_seconds)),
        fmt::format("≤ {}×", limit), ratio <= limit);
}

void report_memory_ratio(std::string_view what, double mb, double baseline_mb, double limit) {
    const double ratio = mb / baseline_mb;
    print_row(what, fmt::format("{:.2f}× ({:.1f} MB / {:.1f} MB)", ratio, mb, baseline_mb),
              fmt::format("≤ {}×", limit), ratio <= limit, Figure::Memory);
}

void report_memory(std::string_view what, double mb, double limit_mb) {
    print_row(what, fmt::format("{:.1f} MB", mb), fmt::format("≤ {} MB", limit_mb), mb <= limit_mb,
              Figure::Memory);
}

void report_amount(std::string_view what, double amount, std::string_view unit, double limit) {
    print_row(what, fmt::format("{:.1f} {}", amount, unit), fmt::format("≤ {} {}", limit, unit),
              amount <= limit);
}

void report_count(std::string_view what, int count, int baseline_count) {
    print_row(what, fmt::format("{} / {}", count, baseline_count), "", true);
}

}  // namespace pelko::bench
