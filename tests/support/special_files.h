#pragma once

// Names that lead to something other than a regular file, for the tests of
// every file reader, and a deadline that turns a reader that blocks into a
// failed test instead of a hung run. Standard library and POSIX only, so
// window-free tests may use it too.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tw_test {

struct TSpecialFile {
    std::string what;   // for messages: "named pipe"
    std::string path;
    std::string cause;  // what a reader's message must say
};

// In `dir`, each named "<kind><extension>": a named pipe that nobody
// writes (opening it for reading the usual way waits for ever), a socket,
// a folder and a symbolic link to /dev/null (a device).
inline std::vector<TSpecialFile> MakeSpecialFiles(const std::string& dir, const std::string& extension) {
    std::vector<TSpecialFile> files{
        {"named pipe", dir + "/pipe" + extension, "it is a named pipe (FIFO), not a regular file"},
        {"socket", dir + "/socket" + extension, "it is a socket, not a regular file"},
        {"folder", dir + "/folder" + extension, "it is a folder"},
        {"device", dir + "/device" + extension, "it is a device, not a regular file"},
    };
    auto fail = [](const std::string& what) { throw std::runtime_error("cannot make the " + what); };
    if (::mkfifo(files[0].path.c_str(), 0666) != 0) fail(files[0].what);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (files[1].path.size() >= sizeof address.sun_path) fail("socket: its name is too long");
    std::strcpy(address.sun_path, files[1].path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (sock >= 0) ::close(sock);  // the name stays
    if (!bound) fail(files[1].what);
    if (!std::filesystem::create_directory(files[2].path)) fail(files[2].what);
    std::filesystem::create_symlink("/dev/null", files[3].path);
    return files;
}

// Ends the test program with a message naming `what` unless destroyed
// within `seconds`.
class TDeadline {
public:
    TDeadline(unsigned seconds, const std::string& what) {
        Message() = "\nFAILED: still blocked after " + std::to_string(seconds) + " s: " + what + "\n";
        std::signal(SIGALRM, [](int) {
            const std::string& m = Message();
            [[maybe_unused]] const ssize_t n = ::write(2, m.data(), m.size());
            ::_exit(1);
        });
        ::alarm(seconds);
    }
    ~TDeadline() {
        ::alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;

private:
    static std::string& Message() {
        static std::string message;
        return message;
    }
};

}  // namespace tw_test
