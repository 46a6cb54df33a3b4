// One WebDAV operation with our engine, for the WebDAV benchmark:
//   velmora-bench-dav [-H HOST] [-p PORT] [-u USER] get URL-PATH LOCALDIR
//   velmora-bench-dav [-H HOST] [-p PORT] [-u USER] put LOCALFILE URL-PATH
//   velmora-bench-dav [-H HOST] [-p PORT] [-u USER] list COLLECTION-PATH
// Host, port and user may come from VELMORA_DAV_HOST, VELMORA_DAV_PORT and VELMORA_DAV_USER
// instead; the password only from VELMORA_PASSWORD, so that it stays off the command line.
// Prints one line: the operation, its size or resource count, the seconds it took, CPU seconds
// and the peak resident memory of the process. Exit status 0 when the operation succeeded.

#include "webdav/requests/dav_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace {

using namespace velmora::webdav;

struct Usage {
    double cpuSeconds = 0;
    double peakMiB = 0;
};

Usage usageNow() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

int usage() {
    std::fprintf(stderr, "usage: velmora-bench-dav [-H HOST] [-p PORT] [-u USER] get URL-PATH LOCALDIR\n"
                         "       velmora-bench-dav [-H HOST] [-p PORT] [-u USER] put LOCALFILE URL-PATH\n"
                         "       velmora-bench-dav [-H HOST] [-p PORT] [-u USER] list COLLECTION-PATH\n"
                         "(password in VELMORA_PASSWORD)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string host = fromEnvironment("VELMORA_DAV_HOST", "127.0.0.1");
    std::string port = fromEnvironment("VELMORA_DAV_PORT", "80");
    std::string user = fromEnvironment("VELMORA_DAV_USER", "");
    int next = 1;
    for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
        const std::string_view option = argv[next];
        if (option == "-H")
            host = argv[next + 1];
        else if (option == "-p")
            port = argv[next + 1];
        else if (option == "-u")
            user = argv[next + 1];
        else
            return usage();
    }
    if (argc - next < 2)
        return usage();
    const std::string_view operation = argv[next];
    const bool twoArguments = operation == "get" || operation == "put";
    if ((twoArguments && argc - next != 3) || (operation == "list" && argc - next != 2) ||
        (!twoArguments && operation != "list"))
        return usage();
    char* portEnd = nullptr;
    const long portNumber = std::strtol(port.c_str(), &portEnd, 10);
    if (*portEnd != '\0' || portNumber < 1 || portNumber > 65535) {
        std::fprintf(stderr, "bad port: %s\n", port.c_str());
        return 2;
    }

    TWebDav dav;
    dav.Host = host;
    dav.Port = static_cast<int>(portNumber);
    dav.Http.User = user;
    dav.Http.Password = fromEnvironment("VELMORA_PASSWORD", "");

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    TDavResult result;
    std::string amount;
    if (operation == "get") {
        const std::filesystem::path localDir = argv[next + 2];
        result = dav.GetFile(argv[next + 1], localDir, -1);
        std::error_code error;
        const auto bytes =
            std::filesystem::file_size(localDir / std::filesystem::path(argv[next + 1]).filename(), error);
        amount = "bytes=" + std::to_string(error ? 0 : bytes);
    } else if (operation == "put") {
        result = dav.PutFile(argv[next + 1], argv[next + 2]);
        std::error_code error;
        const auto bytes = std::filesystem::file_size(argv[next + 1], error);
        amount = "bytes=" + std::to_string(error ? 0 : bytes);
    } else {
        dav.CurrentDir = argv[next + 1];
        result = dav.ListDir();
        amount = "resources=" + std::to_string(dav.ResourceCount());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage used = usageNow();
    if (!result.Ok) {
        std::fprintf(stderr, "%.*s failed: %d %s\n", static_cast<int>(operation.size()), operation.data(),
                     result.Code, result.Text.c_str());
        return 1;
    }
    std::printf("%.*s %s seconds=%.4f cpu=%.3f peak_rss_mib=%.1f\n", static_cast<int>(operation.size()),
                operation.data(), amount.c_str(), seconds, used.cpuSeconds, used.peakMiB);
    return 0;
}
