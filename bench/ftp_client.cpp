// One transfer with the FTP engine, for the transfer benchmark:
//   velmora-bench-ftp get|put HOST PORT USER REMOTE LOCAL     (password in VELMORA_PASSWORD)
// Passive mode, binary. Exit status 0 when the transfer succeeded.

#include "ftp/engine/ftp.hpp"
#include "ftp/engine/reactor.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace velmora::ftp;
    if (argc != 7 || (std::string(argv[1]) != "get" && std::string(argv[1]) != "put")) {
        std::fprintf(stderr, "usage: velmora-bench-ftp get|put HOST PORT USER REMOTE LOCAL\n");
        return 2;
    }
    const char* password = std::getenv("VELMORA_PASSWORD");
    Reactor reactor;
    TMFtp ftp(reactor);
    ftp.Server = argv[2];
    ftp.Port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    ftp.Username = argv[4];
    ftp.Password = password != nullptr ? password : "";
    ftp.Passive = true;
    ftp.Retries = 0;
    ftp.SetAsynchronous(false);
    ftp.OnFtpError = [](TMFtp&, int error, const std::string& text) {
        std::fprintf(stderr, "error %d: %s (%s)\n", error, ftpErrorText(error).c_str(), text.c_str());
    };
    ftp.Connect();
    if (!ftp.LoggedIn())
        return 1;
    if (std::string(argv[1]) == "get")
        ftp.GetFile(argv[5], argv[6]);
    else
        ftp.PutFile(argv[6], argv[5]);
    const bool ok = ftp.LastResult().ok;
    ftp.Disconnect();
    return ok ? 0 : 1;
}
