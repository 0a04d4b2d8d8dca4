// The program's entry: one window, no options.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/program.hpp"
#include "recording/job_memory.hpp"

int main(int argc, char** argv) {
    // Before any other thread exists, so that every thread shares the tuned heap.
    auscora::recording::keep_job_memory_resident();
    QApplication app(argc, argv);
    const int status = auscora::app::run_program(app);
    // Closing the window ends the program at once: recording workers are neither joined nor
    // waited for, and static destructors must not run under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
