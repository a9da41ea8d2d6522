/*
 * Runs the memory self-check and judges its figures. runMemoryCheck takes a settled sample, then a
 * shared Loop drives count rebuilds through timers: each sets a pseudo-random recipe from a fixed
 * seed, waits for the view to draw it or for a timeout, and records resident memory. After the
 * last rebuild it rests, takes the idle sample and hands everything to judgeMemory, whose lines go
 * to standard output and the trace before finish gets 0 or 1. sampleMemory reads
 * /proc/self/status, and slopePerStep fits the trend line.
 */
#include "app/memory_check.h"

#include <malloc.h>

#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/flags.h"
#include "engine/posella_engine.h"
#include "geometry/split_mix64.h"
#include "platform/environment.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"
#include "ui/orbit_view.h"

namespace posella {
namespace {

// Fallbacks for when the environment gives no usable budget; the slope budget cannot be
// overridden.
constexpr double defaultIdleBudgetMB = 600;
constexpr double defaultPeakBudgetMB = 1200;
constexpr double slopeBudgetMB = 0.5;
// The slope is read from the 10th rebuild on: the first ones fill caches that then stay.
constexpr int slopeFrom = 10;
// The slope needs at least 20 rebuilds, so it is fitted over at least 11 values, the 10th to the
// 20th.
constexpr int slopeNeeds = 20;
// How long the check waits for the view to show a rebuild, and the rest before the idle figure.
constexpr int frameWaitMs = 8000;
constexpr int restMs = 4000;

std::string format(const char* pattern, auto... values) {
    char buffer[512];
    // snprintf truncates anything past 511 characters.
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

double budget(const char* text, double fallback) {
    // An unset, empty, unparsable, zero or negative value falls back: "750" gives 750, "-5" gives
    // the default.
    if (!text || !*text) return fallback;
    const auto value = parseDecimal(text);
    return value && *value > 0 ? *value : fallback;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // Each line is flushed at once, so it appears even if the process stops right after.
    trace("[mem] " + line);
}

// Freed memory the allocator still holds is not the program's: give it back before counting.
MemorySample settledSample() {
    // malloc_trim(0) hands free heap pages back to the system; an unreadable /proc gives all-zero
    // figures.
    malloc_trim(0);
    return sampleMemory().value_or(MemorySample{});
}

// Lives in a shared_ptr that every pending timer and lambda copies, so it stays alive while a
// callback is waiting and goes after the last one.
struct Loop {
    Loop(PosellaEngine& engine, QWidget* view, int count, std::function<void(int)> finish)
        : engine(engine), view(view), count(count), finish(std::move(finish)) {}

    PosellaEngine& engine;
    QWidget* view;
    int count;
    std::function<void(int)> finish;
    // A fixed seed, so each run rebuilds the same sequence of recipes.
    SplitMix64 generator = SplitMix64::fromState(0x5EED5EEDull);
    std::vector<double> resident;
    int done = 0;

    void next(const std::shared_ptr<Loop>& self) {
        // With count 0 it goes straight to the rest and the verdict.
        if (done == count) {
            QTimer::singleShot(restMs, [self] { self->conclude(); });
            return;
        }
        PosellaRecipe recipe = randomRecipe([this] { return generator.next(); });
        // The cards of the current recipe are kept; only the rest is randomised.
        recipe.cards = engine.recipe().cards;
        engine.setRecipe(recipe);
        // Whichever comes first, the frame that shows the rebuild or the time-out, counts it.
        const int step = done;
        auto measured = [self, step] {
            if (self->done != step) return;
            self->afterRebuild(self);
        };
        // A visible OrbitView is waited on, through a single-shot connection that drops after one
        // frame; anything else is sampled after 20 ms.
        if (auto* orbit = qobject_cast<OrbitView*>(view); orbit && orbit->isVisible()) {
            QObject::connect(orbit, &OrbitView::frameDrawn, orbit, measured,
                             Qt::SingleShotConnection);
            QTimer::singleShot(frameWaitMs, orbit, measured);
        } else {
            QTimer::singleShot(20, measured);
        }
    }

    void afterRebuild(const std::shared_ptr<Loop>& self) {
        ++done;
        const MemorySample sample = settledSample();
        resident.push_back(sample.residentMB);
        trace(format("[mem] rebuild %d %s resident %.1f MB peak %.1f MB", done,
                     encodeGiftCode(engine.recipe()).c_str(), sample.residentMB, sample.peakMB));
        // Every tenth rebuild and the last go to standard output; all of them go to the trace.
        if (done % 10 == 0 || done == count)
            std::printf("rebuild %d: resident %.1f MB\n", done, sample.residentMB);
        std::fflush(stdout);
        // The next step runs from a zero timer, so the call stack unwinds and the event loop can
        // draw between rebuilds.
        QTimer::singleShot(0, [self] { self->next(self); });
    }

    void conclude() {
        const MemorySample idle = settledSample();
        const MemoryVerdict verdict =
            judgeMemory(resident, idle, budget(environment::idleBudgetMB(), defaultIdleBudgetMB),
                        budget(environment::peakBudgetMB(), defaultPeakBudgetMB), slopeBudgetMB);
        for (const auto& line : verdict.lines) say(line);
        finish(verdict.passed ? 0 : 1);
    }
};

}  // namespace

// Absent only when the file cannot be opened or none of the five fields parses; a field not found
// stays 0.
std::optional<MemorySample> sampleMemory() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    MemorySample sample;
    bool any = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        auto field = [&](const char* name, double& out) {
            if (!line.startsWith(name)) return;
            // "VmRSS:	  123456 kB"
            const QList<QByteArray> parts =
                line.mid(qsizetype(std::strlen(name))).simplified().split(' ');
            if (parts.isEmpty()) return;
            bool ok = false;
            const double kilobytes = parts.front().toDouble(&ok);
            if (!ok) return;
            out = kilobytes / 1024;
            any = true;
        };
        field("VmRSS:", sample.residentMB);
        field("VmHWM:", sample.peakMB);
        field("RssAnon:", sample.anonymousMB);
        field("RssFile:", sample.fileMB);
        field("RssShmem:", sample.sharedMB);
    }
    return any ? std::optional(sample) : std::nullopt;
}

// x is the index 0, 1, …, so {100, 101, 102} gives 1 per step. Two values or more make the
// variance above 0.
double slopePerStep(const std::vector<double>& values) {
    const size_t n = values.size();
    if (n < 2) return 0;
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < n; ++i) {
        meanX += double(i);
        meanY += values[i];
    }
    meanX /= double(n);
    meanY /= double(n);
    double covariance = 0, variance = 0;
    for (size_t i = 0; i < n; ++i) {
        covariance += (double(i) - meanX) * (values[i] - meanY);
        variance += (double(i) - meanX) * (double(i) - meanX);
    }
    return covariance / variance;
}

MemoryVerdict judgeMemory(const std::vector<double>& residentAfterEach, const MemorySample& idle,
                          double idleBudgetMB, double peakBudgetMB, double slopeBudget) {
    MemoryVerdict verdict;
    // Each finding is prefixed "ok" or "FAIL"; any FAIL clears passed for good.
    auto finding = [&](bool ok, const std::string& text) {
        verdict.lines.push_back(std::string(ok ? "ok    " : "FAIL  ") + text);
        verdict.passed = verdict.passed && ok;
    };
    finding(idle.residentMB <= idleBudgetMB,
            format("idle after %zu rebuilds: %.1f MB resident (budget %.0f MB): %.1f MB "
                   "anonymous, %.1f MB mapped files, %.1f MB shared",
                   residentAfterEach.size(), idle.residentMB, idleBudgetMB, idle.anonymousMB,
                   idle.fileMB, idle.sharedMB));
    finding(idle.peakMB <= peakBudgetMB,
            format("peak: %.1f MB resident (budget %.0f MB)", idle.peakMB, peakBudgetMB));
    if (residentAfterEach.size() >= size_t(slopeNeeds)) {
        // Starts at index 9, the 10th rebuild; with 20 rebuilds the tail holds 11 values.
        const std::vector<double> tail(residentAfterEach.begin() + (slopeFrom - 1),
                                       residentAfterEach.end());
        const double slope = slopePerStep(tail);
        finding(slope <= slopeBudget,
                format("slope from rebuild %d to %zu: %.3f MB per rebuild (budget %.1f MB)",
                       slopeFrom, residentAfterEach.size(), slope, slopeBudget));
    } else {
        // The note does not change passed.
        verdict.lines.push_back(format("note  no slope: it needs %d rebuilds, the loop made %zu",
                                       slopeNeeds, residentAfterEach.size()));
    }
    return verdict;
}

// Returns at once; the work then continues on the event loop, and finish is called when the
// verdict is in.
void runMemoryCheck(PosellaEngine& engine, QWidget* view, int count,
                    std::function<void(int status)> finish) {
    auto loop = std::make_shared<Loop>(engine, view, count, std::move(finish));
    const MemorySample start = settledSample();
    say(format("start: %.1f MB resident, %d rebuilds to go", start.residentMB, count));
    loop->next(loop);
}

}  // namespace posella
