// The review window's list of a folder of 5,000 pairs with sidecars when one file is added there:
// the time the GUI thread spends on that change (its own CPU time from the file's arrival until
// the new row is laid out and drawn; waiting for the folder watcher or a worker costs it nothing,
// as the wait is woken by the list's own signals), and the time until the row shows.
// Run: bench_review_folder (offscreen unless a platform is set).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <filesystem>

#include "recording/naming.hpp"
#include "review/many_pairs.hpp"
#include "review/review_window.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int pairs = 5000;

// CPU time of the calling thread (POSIX).
double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs the event loop until the list has `rows` rows, then long enough for it to be laid out and
// drawn. Whether it got them.
bool wait_for_rows(QTreeWidget* list, int rows) {
    if (list->topLevelItemCount() != rows) {
        QEventLoop loop;
        const auto check = [&] {
            if (list->topLevelItemCount() == rows) loop.quit();
        };
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &loop, check);
        QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, &loop, check);
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, &loop, check);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    auscora::test::run_events_for(30);
    return list->topLevelItemCount() == rows;
}

void BM_ListOneFileAddedTo5000Pairs(benchmark::State& state) {
    const fs::path folder = auscora::test::make_temp_dir("bench-review-folder");
    auscora::test::write_many_pairs(folder, pairs);
    {
        auto ui = auscora::review::build_review_window();
        ui->window->show();
        QTreeWidget* list = ui->folders.list;
        auscora::review::open_folder(ui->folders, folder);
        if (!wait_for_rows(list, pairs)) {
            state.SkipWithError("the folder was not listed");
        }
        const fs::path model =
            folder / auscora::recording::raw_file_name(auscora::test::many_pairs_base(0));
        const fs::path added = folder / "Added_Heart_20260101_120000_raw.wav";
        double shown_s = 0;
        for (auto _ : state) {
            const auto wall = std::chrono::steady_clock::now();
            fs::copy_file(model, added);
            const double cpu = thread_cpu_s();
            const bool shown = wait_for_rows(list, pairs + 1);
            state.SetIterationTime(thread_cpu_s() - cpu);
            shown_s +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
            if (!shown) state.SkipWithError("the file added was not listed");
            // Back to 5,000 pairs, untimed.
            fs::remove(added);
            wait_for_rows(list, pairs);
        }
        state.counters["shown_after_ms"] =
            benchmark::Counter(1000 * shown_s / static_cast<double>(state.iterations()));
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ListOneFileAddedTo5000Pairs)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing is played: no sound server is looked for.
    auscora::test::use_audio_config("none");
    const fs::path settings = auscora::test::make_temp_dir("bench-review-folder-settings");
    qputenv("XDG_CONFIG_HOME", settings.c_str());
    int status = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    auscora::test::end_audio();
    fs::remove_all(settings);
    return status;
}
