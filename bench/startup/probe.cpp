// Starts a program on the X display, waits for its first top-level window to
// be mapped, then reads its memory one second later and its CPU use over the
// two seconds after that. Prints one line: ms_to_window rss_kib idle_cpu_ms
// cpu_ms_to_window (the CPU time its main thread used until the window was
// mapped: steadier than the wall time on a busy machine).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

long rssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (char c : content.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
    if (fields.size() < 14)
        return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

// Milliseconds the main thread has run on a CPU.
double cpuMs(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(schedstat >> ns))
        return -1;
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
        return 2;
    }
    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }

    double msToWindow = -1;
    double cpuToWindow = -1;
    pollfd pfd { xcb_get_file_descriptor(conn), POLLIN, 0 };
    while (msToWindow < 0) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited > std::chrono::seconds(20))
            break;
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        while (xcb_generic_event_t *event = xcb_poll_for_event(conn)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && msToWindow < 0) {
                msToWindow = std::chrono::duration<double, std::milli>(
                    std::chrono::steady_clock::now() - start)
                                 .count();
                cpuToWindow = cpuMs(pid);
            }
            std::free(event);
        }
    }
    long rss = -1;
    long idleMs = -1;
    if (msToWindow >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss = rssKib(pid);
        const long before = cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long after = cpuTicks(pid);
        idleMs = (after - before) * 1000 / sysconf(_SC_CLK_TCK);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    xcb_disconnect(conn);
    std::printf("%.1f %ld %ld %.1f\n", msToWindow, rss, idleMs, cpuToWindow);
    return msToWindow >= 0 ? 0 : 1;
}
