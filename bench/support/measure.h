#pragma once

#include <functional>
#include <string_view>
#include <vector>

/// A benchmark is a program that prints one table row per figure. Targets are ratios within one
/// run, so that they hold on any machine; a missed one is marked, not failed.
///
/// With `PELKO_BENCH_ROWS=memory` in its environment, a benchmark prints only the rows whose figure
/// is memory, and may leave out the work that only its other rows need. Those figures hold on a
/// busy machine too, where times do not.
namespace pelko::bench {

bool memory_rows_only();

/// The durations of repeated runs, in seconds.
class Samples {
public:
    void add(double seconds) { seconds_.push_back(seconds); }
    double percentile(double percent) const;
    double median() const { return percentile(50); }

private:
    std::vector<double> seconds_;
};

double seconds_of(const std::function<void()>& work);
Samples measure(int runs, const std::function<void()>& work);

/// Keeps the optimiser from dropping a result.
template <class T>
void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

/// Resident memory in megabytes, now and at its peak, of this process or another.
double resident_mb(int pid = 0);
double peak_resident_mb(int pid = 0);
/// This process's peak while `work` runs, counted from a fresh peak; the pages that the process
/// holds already count.
double peak_resident_mb_of(const std::function<void()>& work);

void report_time(std::string_view what, double seconds);
/// `seconds` against `baseline_seconds`, whose ratio should be at most `limit`.
void report_ratio(std::string_view what, double seconds, double baseline_seconds, double limit);
/// Megabytes against `baseline_mb`, whose ratio should be at most `limit`.
void report_memory_ratio(std::string_view what, double mb, double baseline_mb, double limit);
/// Megabytes, which should be at most `limit_mb`.
void report_memory(std::string_view what, double mb, double limit_mb);
void report_amount(std::string_view what, double amount, std::string_view unit, double limit);
/// A count beside the same count of a yardstick, with no target.
void report_count(std::string_view what, int count, int baseline_count);

}  // namespace pelko::bench
