/*
 * Starts a program as a child process with posix_spawn, standard input read from /dev/null and
 * standard output and error written to given paths, then blocks until it ends and turns its wait
 * status into one number. run_program points both streams at two fixed files in the caller's
 * folder, then reads each back into a string and deletes it once the child has ended.
 * run_program_quietly sends both streams to /dev/null and keeps only the status. Both go through
 * spawn_and_wait, which throws std::runtime_error when the program cannot be started or waited
 * for.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace auscora::test {

namespace {

int spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::string& out_path, const std::string& err_path) {
    // words owns the strings that argv points into, so it must outlive posix_spawn. argv[0] is the
    // program path itself, and posix_spawn runs that path as given, with no PATH search.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts. Input from /dev/null makes a read
    // see end of file instead of waiting. Both outputs are created or truncated with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The actions are released before any throw. posix_spawn reports failure through its return
    // value, not errno.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program.string());
    int status = 0;
    // A signal can interrupt waitpid with EINTR; only then is the wait retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
    }
    // Follows the shell convention: a normal exit gives its own code, and a death by signal 9
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string take_file(const std::filesystem::path& path) {
    std::string text;
    {
        // The inner scope closes the stream before the file is removed.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    return text;
}

}  // namespace

program_result run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "program.stdout";
    const std::filesystem::path err = folder / "program.stderr";
    program_result result;
    // The files are read only after the child has ended, so they are complete.
    result.status = spawn_and_wait(program, arguments, out.string(), err.string());
    result.out = take_file(out);
    result.err = take_file(err);
    return result;
}

int run_program_quietly(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) {
    return spawn_and_wait(program, arguments, "/dev/null", "/dev/null");
}

}  // namespace auscora::test
