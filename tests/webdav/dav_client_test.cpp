#include "support/temp_folder.hpp"
#include "webdav/requests/dav_client.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::webdav {
namespace {

// What the fake does with one request.
struct Reply {
    enum class Action { Answer, Stall, Reset };
    Action action = Action::Answer;
    std::string bytes;
};

Reply Answer(std::string statusLine, std::string headers = "", std::string body = "") {
    return {Reply::Action::Answer, "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

// An HTTP server on 127.0.0.1 in a thread: it records every request (head and body, byte for
// byte) and answers with the scripted replies in order, one connection per request.
class FakeHttpServer {
public:
    using Responder = std::function<Reply(const std::string& request)>;

    explicit FakeHttpServer(std::vector<Reply> replies) : replies_(std::move(replies)) { Start(); }
    // Answers every request with what `responder` makes of it.
    explicit FakeHttpServer(Responder responder) : responder_(std::move(responder)) { Start(); }
    ~FakeHttpServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    bool WaitReadable(int fd) {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0)
                return true;
        }
        return false;
    }

    // One request: the head up to its blank line, then Content-Length bytes of body.
    bool ReadRequest(int fd, std::string& request) {
        std::size_t headEnd = std::string::npos;
        std::size_t wanted = 0;
        char buffer[65536];
        while (true) {
            if (headEnd != std::string::npos && request.size() >= headEnd + wanted)
                return true;
            if (!WaitReadable(fd))
                return false;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            request.append(buffer, static_cast<std::size_t>(got));
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                std::string lower = request.substr(0, headEnd);
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::size_t field = lower.find("\r\ncontent-length:");
                if (field != std::string::npos)
                    wanted = std::stoull(lower.substr(field + 17));
            }
        }
    }

    void Serve() {
        for (std::size_t index = 0; responder_ || index < replies_.size(); ++index) {
            if (!WaitReadable(listener_))
                return;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string request;
            const bool complete = ReadRequest(connection, request);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const Reply reply = responder_ ? responder_(request) : replies_[index];
            if (complete && reply.action == Reply::Action::Answer) {
                ::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            } else if (reply.action == Reply::Action::Stall) {
                ::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
                while (!stop_ && WaitReadable(connection)) {
                    char sink[4096];
                    if (::recv(connection, sink, sizeof(sink), 0) <= 0)
                        break;
                }
            } else if (reply.action == Reply::Action::Reset) {
                ::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
                const linger abortive{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
            }
            ::close(connection);
        }
    }

    std::vector<Reply> replies_;
    Responder responder_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

const std::string kAgent = "User-Agent: " + std::string(TWebDav::kUserAgent) + "\r\n";

std::string Multistatus(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
    for (const auto& [href, props] : entries)
        body += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
                "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    return body + "</D:multistatus>\n";
}

const std::string kCollection = "<D:resourcetype><D:collection/></D:resourcetype>";
const std::string kFile = "<D:resourcetype/><D:getcontentlength>5</D:getcontentlength>";

// A client of the fake with every event recorded.
struct Recorder {
    TWebDav dav;
    // The failures as a program shows them: each object's as the operation tells it, then an
    // operation's own failure from the result given to Told.
    std::vector<std::pair<int, std::string>> errors;
    std::vector<std::string> listingLines;
    std::vector<std::string> traces;
    std::vector<std::string> reverts;
    std::vector<std::string> events;

    explicit Recorder(int port) {
        dav.Host = "127.0.0.1";
        dav.Port = port;
        dav.Http.ConnectTimeoutSeconds = 5;
        dav.Http.LowSpeedSeconds = 5;
        dav.Events.OnItemFailed = [this](int code, const std::string& text) {
            errors.emplace_back(code, text);
        };
        dav.Events.OnInfo = [this](int info, const std::string& text) {
            (info == kInfoListing ? listingLines : traces).push_back(text);
        };
        dav.Events.OnRevertDir = [this](const std::string& dir) {
            reverts.push_back(dir);
        };
        dav.Events.OnListingDone = [this] {
            events.push_back("listing done");
        };
        dav.Events.OnFileMoved = [this] {
            events.push_back("moved");
        };
        dav.Events.OnFileCopied = [this] {
            events.push_back("copied");
        };
        dav.Events.OnFileRenamed = [this] {
            events.push_back("renamed");
        };
        dav.Events.OnFileDeleted = [this] {
            events.push_back("file deleted");
        };
        dav.Events.OnDirectoryDeleted = [this] {
            events.push_back("directory deleted");
        };
        dav.Events.OnDirectoryCreated = [this] {
            events.push_back("created");
        };
        dav.Events.OnFileReceived = [this] {
            events.push_back("received");
        };
    }

    // The result of an operation, whose failure is recorded unless it was told item by item.
    TDavResult Told(TDavResult result) {
        if (!result.Ok && result.ItemsFailed == 0)
            errors.emplace_back(result.Code, result.Text);
        return result;
    }
};

std::string HostLine(int port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(DavClient, ListingSendsTheExactHeadAndListsTheMembers) {
    FakeHttpServer server({Answer("207 Multi-Status", "Content-Type: text/xml\r\n",
                                  Multistatus({{"/dav/a%20b/", kCollection},
                                               {"/dav/a%20b/f+1.txt", kFile},
                                               {"/dav/a%20b/sub/", kCollection}}))});
    Recorder client(server.port());
    client.dav.CurrentDir = "dav/a b";
    const TDavResult result = client.dav.ListDir();
    ASSERT_TRUE(result.Ok) << result.Text;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "PROPFIND /dav/a%20b/ HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
                               HostLine(server.port()) +
                               "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 99\r\n"
                               "Depth: 1\r\n\r\n" +
                               std::string(TWebDav::kPropfindBody));
    ASSERT_EQ(client.dav.ResourceCount(), 3u);
    EXPECT_EQ(client.dav.Resources(0)->Name, "..");
    EXPECT_EQ(client.dav.Resources(1)->Name, "f+1.txt");
    EXPECT_EQ(client.dav.Resources(3), nullptr);
    EXPECT_EQ(client.listingLines.size(), 3u);
    EXPECT_EQ(client.events, std::vector<std::string>{"listing done"});
    EXPECT_NE(client.dav.XMLData.find("\r\n"), std::string::npos);
    EXPECT_TRUE(client.errors.empty());
}

TEST(DavClient, FailedListingRevertsTheDirectory) {
    FakeHttpServer server({Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}})),
                           Answer("404 Not Found", "", "<html>gone</html>")});
    Recorder client(server.port());
    ASSERT_TRUE(client.dav.ChangeDir("/dav/").Ok);
    const TDavResult result = client.Told(client.dav.ChangeDir("/dav/missing/"));
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, 404);
    EXPECT_EQ(client.dav.CurrentDir, "/dav");
    EXPECT_EQ(client.reverts, std::vector<std::string>{"/dav"});
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_EQ(client.errors[0], std::make_pair(404, std::string("Not Found")));
    EXPECT_EQ(client.events, (std::vector<std::string>{"listing done", "listing done"}));
}

TEST(DavClient, InitialDirectoryIsAPrefixOnWholeSegments) {
    FakeHttpServer server({Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}})),
                           Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}}))});
    Recorder client(server.port());
    client.dav.InitialDirectory = "/dav/";
    EXPECT_TRUE(client.dav.ChangeDir("/davx/").Ok);
    EXPECT_EQ(client.dav.CurrentDir, "/dav/");
    EXPECT_TRUE(client.dav.ChangeDir("/dav/../etc/").Ok);
    EXPECT_EQ(client.dav.CurrentDir, "/dav/");
    for (const std::string& request : server.requests())
        EXPECT_EQ(request.rfind("PROPFIND /dav/ HTTP/1.1\r\n", 0), 0u) << request;
}

// The heads of the requests that act on one object, after the PROPFIND that finds it.
TEST(DavClient, ObjectRequestHeads) {
    const std::string listing =
        Multistatus({{"/dav/", kCollection}, {"/dav/my%20file", kFile}, {"/dav/d/", kCollection}});
    struct Case {
        std::string title;
        std::function<TDavResult(TWebDav&)> run;
        std::string reply;
        std::string head;
        std::string event;
    };
    const std::vector<Case> cases = {
        {"delete file", [](TWebDav& dav) { return dav.DeleteItem("my file"); }, "204 No Content",
         "DELETE /dav/my%20file HTTP/1.1\r\nAccept: */*\r\n{agent}{host}Depth: infinity\r\n"
         "Accept-Encoding: deflate\r\nContent-length: 0\r\n\r\n",
         "file deleted"},
        {"delete collection", [](TWebDav& dav) { return dav.DeleteItem("D"); }, "204 No Content",
         "DELETE /dav/d/ HTTP/1.1\r\nAccept: */*\r\n{agent}{host}Depth: infinity\r\n"
         "Accept-Encoding: deflate\r\nContent-length: 0\r\n\r\n",
         "directory deleted"},
        {"move collection", [](TWebDav& dav) { return dav.MoveItem("d", "/other", false); }, "201 Created",
         "MOVE /dav/d/ HTTP/1.1\r\nAccept: */*\r\n{agent}{host}Accept-Encoding: deflate\r\nDepth: "
         "infinity\r\n"
         "Overwrite: F\r\nDestination: http://127.0.0.1:{port}/other/d/\r\n\r\n",
         "moved"},
        {"copy file", [](TWebDav& dav) { return dav.CopyItem("my file", "/t?#", true); }, "204 No Content",
         "COPY /dav/my%20file HTTP/1.1\r\nAccept: */*\r\n{agent}{host}Accept-Encoding: deflate\r\n"
         "Overwrite: T\r\nDestination: http://127.0.0.1:{port}/t%3F%23/my%20file\r\n\r\n",
         "copied"},
        {"rename file", [](TWebDav& dav) { return dav.RenameItem("my file", "n\r\nX: 1"); }, "201 Created",
         "MOVE /dav/my%20file HTTP/1.1\r\nAccept: */*\r\n{agent}{host}Accept-Encoding: deflate\r\n"
         "Overwrite: T\r\nDestination: http://127.0.0.1:{port}/dav/n%0D%0AX:%201\r\nContent-Length: "
         "0\r\n\r\n",
         "renamed"},
    };
    for (const Case& c : cases) {
        FakeHttpServer server({Answer("207 Multi-Status", "", listing), Answer(c.reply)});
        Recorder client(server.port());
        client.dav.CurrentDir = "/dav/";
        const TDavResult result = c.run(client.dav);
        EXPECT_TRUE(result.Ok) << c.title << ": " << result.Text;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << c.title;
        std::string head = c.head;
        const auto put = [&head](const std::string& key, const std::string& value) {
            for (std::size_t at; (at = head.find(key)) != std::string::npos;)
                head.replace(at, key.size(), value);
        };
        put("{agent}", kAgent);
        put("{host}", HostLine(server.port()));
        put("{port}", std::to_string(server.port()));
        EXPECT_EQ(requests[1], head) << c.title;
        EXPECT_EQ(client.events, std::vector<std::string>{c.event}) << c.title;
    }
}

TEST(DavClient, MakeColAndOptions) {
    FakeHttpServer server({Answer("201 Created"), Answer("200 OK", "DAV: 1,2\r\nAllow: PROPFIND\r\n")});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav";
    std::string options;
    client.dav.Events.OnOptionsReceived = [&options](const std::string& lines) {
        options = lines;
    };
    EXPECT_TRUE(client.dav.MakeCol("new dir").Ok);
    EXPECT_TRUE(client.dav.GetOptions("x").Ok);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "MKCOL /dav/new%20dir/ HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
                               HostLine(server.port()) +
                               "Accept-Encoding: deflate\r\nContent-length: 0\r\n\r\n");
    EXPECT_EQ(requests[1].rfind("OPTIONS /dav/x HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(options.find("DAV: 1,2\r\nAllow: PROPFIND"), std::string::npos) << options;
    EXPECT_EQ(client.events, std::vector<std::string>{"created"});
}

TEST(DavClient, MultistatusFailuresAreReportedPerHref) {
    const std::string failed = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                               "<D:response><D:href>/dav/d/locked.txt</D:href>"
                               "<D:status>HTTP/1.1 423 Locked</D:status></D:response>"
                               "<D:response><D:href>/dav/d/ro/</D:href>"
                               "<D:status>HTTP/1.1 403 Forbidden</D:status></D:response></D:multistatus>";
    for (const bool isDelete : {true, false}) {
        FakeHttpServer server(
            {Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}, {"/dav/d/", kCollection}})),
             Answer("207 Multi-Status", "", failed)});
        Recorder client(server.port());
        client.dav.CurrentDir = "/dav/";
        const TDavResult result =
            isDelete ? client.dav.DeleteItem("d") : client.dav.MoveItem("d", "/t/", true);
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Code, 207);
        ASSERT_EQ(client.errors.size(), 2u);
        EXPECT_EQ(client.errors[0].first, 423);
        EXPECT_NE(client.errors[0].second.find("/dav/d/locked.txt"), std::string::npos);
        EXPECT_EQ(client.errors[1].first, 403);
        EXPECT_TRUE(client.events.empty());
    }
}

TEST(DavClient, MissingObjects) {
    FakeHttpServer server({Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}})),
                           Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}})),
                           Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}}))});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    EXPECT_FALSE(client.dav.DeleteItem("nothing").Ok);
    EXPECT_FALSE(client.dav.MoveItem("nothing", "/t", false).Ok);
    EXPECT_TRUE(client.errors.empty());
    const TDavResult copied = client.dav.CopyItem("nothing", "/t", false);
    EXPECT_FALSE(copied.Ok);
    EXPECT_TRUE(client.errors.empty()); // the result tells it
    EXPECT_EQ(std::make_pair(copied.Code, copied.Text),
              std::make_pair(900, std::string("Resource nothing not found")));
    EXPECT_EQ(server.requests().size(), 3u); // the three look-ups only
}

TEST(DavClient, RedirectsAndFinalChallengesAreErrors) {
    FakeHttpServer server({Answer("301 Moved Permanently", "Location: http://elsewhere.example/dav/\r\n"),
                           Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
                           Answer("407 Proxy Authentication Required")});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    client.dav.Http.User = "alice";
    client.dav.Http.Password = "s3cret";
    client.dav.ReportRequest = true;
    client.dav.ReportResponse = true;
    for (int expected : {301, 401, 407}) {
        const TDavResult result = client.Told(client.dav.RefreshDir());
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Code, expected);
    }
    ASSERT_EQ(client.errors.size(), 3u);
    EXPECT_EQ(client.errors[0].second, "Moved Permanently (Location: http://elsewhere.example/dav/)");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u); // nothing followed
    EXPECT_NE(requests[0].find("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
    bool sawMaskedAuthorization = false;
    for (const std::string& line : client.traces) {
        EXPECT_EQ(line.find("YWxpY2U6czNjcmV0"), std::string::npos) << line;
        sawMaskedAuthorization = sawMaskedAuthorization || line == "Authorization: ******";
    }
    EXPECT_TRUE(sawMaskedAuthorization);
}

TEST(DavClient, UnsafeHostIsRefusedBeforeAnyRequest) {
    FakeHttpServer server({Answer("207 Multi-Status")});
    Recorder client(server.port());
    client.dav.Host = "127.0.0.1\r\nX-Evil: 1";
    const TDavResult result = client.dav.RefreshDir();
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, kDavErrRefused);
    EXPECT_TRUE(server.requests().empty());
}

TEST(DavClient, DownloadReplacesTheTargetOnlyOnSuccess) {
    testing::TempFolder folder("velmora-dav");
    const auto target = folder.path() / "keep.txt";
    std::ofstream(target) << "old";
    const auto content = [&target] {
        std::ifstream in(target);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        FakeHttpServer server(
            {Answer("404 Not Found", "", "missing"),
             {Reply::Action::Reset, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"},
             Answer("200 OK", "", "fresh")});
        Recorder client(server.port());
        EXPECT_FALSE(client.dav.GetFile("/dav/keep.txt", folder.path(), 5).Ok);
        EXPECT_EQ(content(), "old");
        const TDavResult truncated = client.dav.GetFile("/dav/keep.txt", folder.path(), 100);
        EXPECT_FALSE(truncated.Ok);
        EXPECT_EQ(truncated.Code, kDavErrTransport);
        EXPECT_EQ(content(), "old");
        EXPECT_TRUE(client.dav.GetFile("/dav/keep.txt", folder.path(), 5).Ok);
        EXPECT_EQ(content(), "fresh");
        EXPECT_EQ(server.requests()[2].rfind("GET /dav/keep.txt HTTP/1.1\r\nAccept: */*\r\n", 0), 0u);
        EXPECT_EQ(client.events, std::vector<std::string>{"received"});
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u); // no temporary file left behind

    // A remote name that cannot be a local name is refused before any request.
    FakeHttpServer unused({Answer("200 OK", "", "x")});
    Recorder client(unused.port());
    EXPECT_FALSE(client.dav.GetFile("/dav/..", folder.path(), 1).Ok);
    EXPECT_TRUE(unused.requests().empty());
}

TEST(DavClient, UnknownDownloadSizeComesFromTheAnswer) {
    testing::TempFolder folder("velmora-dav");
    FakeHttpServer server(
        {Answer("200 OK", "", std::string(70000, 'z')), Answer("404 Not Found", "", "gone")});
    Recorder client(server.port());
    std::vector<std::string> steps;
    client.dav.Events.OnProgressBegin = [&steps](TWorkMode, std::int64_t max) {
        steps.push_back("begin " + std::to_string(max));
    };
    client.dav.Events.OnProgressEnd = [&steps](TWorkMode) {
        steps.push_back("end");
    };
    EXPECT_TRUE(client.dav.GetFile("/dav/big", folder.path(), -1).Ok);
    EXPECT_FALSE(client.dav.GetFile("/dav/gone", folder.path(), -1).Ok);
    // A failed answer announces nothing: the size stays unknown.
    EXPECT_EQ(steps, (std::vector<std::string>{"begin 70000", "end", "begin -1", "end"}));
}

TEST(DavClient, UploadSendsTheFileWithItsLength) {
    testing::TempFolder folder("velmora-dav");
    const auto source = folder.path() / "up load.bin";
    std::string data(300000, 'x');
    data[12345] = '\0';
    std::ofstream(source, std::ios::binary) << data;
    FakeHttpServer server({Answer("201 Created"), Answer("204 No Content")});
    Recorder client(server.port());
    std::int64_t lastProgress = 0;
    client.dav.Events.OnProgress = [&lastProgress](TWorkMode mode, std::int64_t count) {
        if (mode == TWorkMode::Write)
            lastProgress = count;
    };
    EXPECT_TRUE(client.dav.PutFile(source, "/dav//up load.bin").Ok);
    EXPECT_TRUE(client.dav.PutFile(source, "/dav/again.bin").Ok); // 204: a file was replaced
    EXPECT_EQ(lastProgress, 300000);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "PUT /dav/up%20load.bin HTTP/1.1\r\nAccept: */*\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n" +
                               kAgent + HostLine(server.port()) + "Content-Length: 300000\r\n\r\n" + data);

    const TDavResult missing = client.dav.PutFile(folder.path() / "none", "/dav/none");
    EXPECT_EQ(missing.Code, kDavErrSourceMissing);
}

TEST(DavClient, StallsAndAbortsEndTheRequest) {
    FakeHttpServer server({{Reply::Action::Stall, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"},
                           {Reply::Action::Stall,
                            "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'y')}});
    testing::TempFolder folder("velmora-dav");
    Recorder client(server.port());
    client.dav.Http.LowSpeedSeconds = 1;
    const auto started = std::chrono::steady_clock::now();
    const TDavResult stalled = client.dav.GetFile("/dav/slow", folder.path(), 10);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(stalled.Code, kDavErrTransport);

    client.dav.Http.LowSpeedSeconds = 30;
    client.dav.Events.OnProgress = [&client](TWorkMode, std::int64_t) {
        client.dav.Abort();
    };
    const TDavResult aborted = client.dav.GetFile("/dav/big", folder.path(), 1000000);
    EXPECT_EQ(aborted.Code, kDavErrTransport);
    EXPECT_NE(aborted.Text.find("Aborted"), std::string::npos) << aborted.Text;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    client.dav.Events.OnProgress = nullptr;
    EXPECT_EQ(client.dav.RefreshDir().Code, kDavErrTransport); // still aborted: nothing is sent
    EXPECT_EQ(server.requests().size(), 2u);
    client.dav.ClearAbort();
    EXPECT_EQ(client.dav.RefreshDir().Code, kDavErrTransport); // sent now: the fake has no answer left
}

TEST(DavClient, ProxyComesFromTheSettingsOnly) {
    FakeHttpServer server({Answer("207 Multi-Status", "", Multistatus({{"/", kCollection}}))});
    const std::string proxy = "http://127.0.0.1:9";
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("ALL_PROXY", proxy.c_str(), 1);
    Recorder client(server.port());
    const TDavResult result = client.dav.ListDir();
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    EXPECT_TRUE(result.Ok) << result.Text;
    EXPECT_EQ(server.requests().size(), 1u);

    // A configured proxy is used for every host: leaving some out is the client's decision, and
    // neither the skip list nor no_proxy from the environment makes it here.
    FakeHttpServer configuredProxy({Answer("207 Multi-Status", "", Multistatus({{"/", kCollection}}))});
    ::setenv("no_proxy", "*", 1);
    Recorder proxied(9);
    proxied.dav.Http.Proxy = "127.0.0.1";
    proxied.dav.Http.ProxyPort = configuredProxy.port();
    proxied.dav.Http.SkipHosts = "127.0.0.1;localhost";
    const TDavResult throughProxy = proxied.dav.ListDir();
    ::unsetenv("no_proxy");
    EXPECT_TRUE(throughProxy.Ok) << throughProxy.Text;
    const auto requests = configuredProxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("PROPFIND http://127.0.0.1:9/ HTTP/1.1\r\n", 0), 0u) << requests[0];
}

TEST(DavClient, BrokenAnswersAreTransportErrors) {
    FakeHttpServer server(
        {Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}})),
         {Reply::Action::Answer, "HTTP/1.1 abc Weird\r\nContent-Length: 0\r\n\r\n"},
         {Reply::Action::Reset, "HTTP/1.1 207 Multi-Status\r\nContent-Length: 5000\r\n\r\n<D:mu"},
         {Reply::Action::Answer, "garbage without status line\r\n\r\n"}});
    Recorder client(server.port());
    ASSERT_TRUE(client.dav.ChangeDir("/dav/").Ok);
    for (const char* dir : {"/dav/bad/", "/dav/truncated/", "/dav/garbage/"}) {
        const TDavResult result = client.dav.ChangeDir(dir);
        EXPECT_FALSE(result.Ok) << dir;
        EXPECT_EQ(result.Code, kDavErrTransport) << dir;
        EXPECT_EQ(client.dav.CurrentDir, "/dav") << dir;
    }
    EXPECT_EQ(client.reverts.size(), 3u);
    EXPECT_EQ(client.events.size(), 4u); // one "listing done" per listing
}

TEST(DavClient, LockAndUnlockFollowTheAnswer) {
    const std::string listing = Multistatus({{"/dav/", kCollection}, {"/dav/Doc%20One.txt", kFile}});
    const std::string lockAnswer =
        "<?xml version=\"1.0\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
        "<D:locktoken><D:href>opaquelocktoken:body</D:href></D:locktoken>"
        "</D:activelock></D:lockdiscovery></D:prop>";
    FakeHttpServer server({Answer("207 Multi-Status", "", listing),
                           Answer("200 OK", "Lock-Token: <opaquelocktoken:1234>\r\n", lockAnswer),
                           Answer("204 No Content")});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    client.dav.Http.User = "Ann <&> \"Lee\"";
    std::vector<std::string> chmods;
    client.dav.Events.OnFileChmod = [&chmods](const std::string& text) {
        chmods.push_back(text);
    };
    const TDavResult locked = client.dav.LockItem("doc one.txt", 1, 1);
    ASSERT_TRUE(locked.Ok) << locked.Text;
    ASSERT_EQ(client.dav.ResourceCount(), 2u);
    EXPECT_EQ(client.dav.Resources(1)->LockEntry.LockToken, "opaquelocktoken:1234");
    EXPECT_TRUE(client.dav.UnlockItem("doc one.txt").Ok);
    EXPECT_EQ(client.dav.Resources(1)->LockEntry.LockToken, "");
    EXPECT_EQ(chmods.size(), 2u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<D:lockinfo xmlns:D=\"DAV:\">\r\n"
        "  <D:lockscope>\r\n    <D:exclusive/>\r\n    </D:lockscope>\r\n"
        "  <D:locktype>\r\n    <D:write/>\r\n    </D:locktype>\r\n"
        "  <D:owner>Ann &lt;&amp;&gt; &quot;Lee&quot;</D:owner>\r\n</D:lockinfo>";
    // The server's spelling of the name, not the caller's.
    // The Authorization line stands after the Host line, as every request of ours has it.
    const std::string authorization = "Authorization: Basic QW5uIDwmPiAiTGVlIjo=\r\n";
    EXPECT_EQ(requests[1], "LOCK /dav/Doc%20One.txt HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
                               HostLine(server.port()) + authorization +
                               "Accept-Encoding: deflate\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                               "Timeout: Infinite, Second-410000000\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(requests[2], "UNLOCK /dav/Doc%20One.txt HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
                               HostLine(server.port()) + authorization +
                               "Accept-Encoding: deflate\r\nContent-length: 0\r\n"
                               "Lock-Token: <opaquelocktoken:1234>\r\n\r\n");
}

TEST(DavClient, HostileLockTokensNeverReachAHeader) {
    const std::string listing =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
        "<D:href>/dav/f</D:href><D:propstat><D:prop><D:resourcetype/><D:lockdiscovery>"
        "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktoken><D:href>opaquelocktoken:a&#13;&#10;X-Evil: 1</D:href></D:locktoken>"
        "</D:activelock></D:lockdiscovery></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
        "</D:propstat></D:response></D:multistatus>";
    FakeHttpServer server({Answer("207 Multi-Status", "", listing)});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    const TDavResult result = client.dav.UnlockItem("f");
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, kDavErrRefused);
    EXPECT_EQ(server.requests().size(), 1u); // the look-up only
}

TEST(DavClient, RefusedConnectionIsATransportError) {
    int port = 0;
    {
        FakeHttpServer closed(std::vector<Reply>{});
        port = closed.port();
    }
    Recorder client(port);
    const TDavResult result = client.Told(client.dav.RefreshDir());
    EXPECT_EQ(result.Code, kDavErrTransport);
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_NE(client.errors[0].second.find("(Error #7)"), std::string::npos) << client.errors[0].second;
}

std::vector<std::string> RequestLines(const std::vector<std::string>& requests) {
    std::vector<std::string> lines;
    for (const std::string& request : requests)
        lines.push_back(request.substr(0, request.find(" HTTP/1.1\r\n")));
    return lines;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DavClientTree, DownloadFollowsOnlyHrefsBelowTheCollectionOnTheSameOrigin) {
    int port = 0;
    const auto responder = [&port](const std::string& request) {
        const std::string line = request.substr(0, request.find("\r\n"));
        if (line == "PROPFIND /dav/ HTTP/1.1")
            return Answer(
                "207 Multi-Status", "",
                Multistatus({{"/dav/", kCollection}, {"/dav/tree/", kCollection}, {"/dav/top.txt", kFile}}));
        if (line == "PROPFIND /dav/tree/ HTTP/1.1")
            return Answer(
                "207 Multi-Status", "",
                Multistatus({{"/dav/tree/", kCollection},
                             {"a.txt", kFile},
                             {"../escape.txt", kFile},
                             {"/dav/other.txt", kFile},
                             {"/dav/tree/%2e%2e/up.txt", kFile},
                             {"http://evil.example/dav/tree/x.txt", kFile},
                             {"https://127.0.0.1:" + std::to_string(port) + "/dav/tree/y.txt", kFile},
                             {"//evil.example/dav/tree/z.txt", kFile},
                             {"http://127.0.0.1:" + std::to_string(port) + "/dav/tree/sub/", kCollection},
                             {"/dav/tree/sub/", kCollection},
                             {"/dav/tree/A.TXT", kFile}}));
        if (line == "PROPFIND /dav/tree/sub/ HTTP/1.1")
            return Answer("207 Multi-Status", "",
                          Multistatus({{"/dav/tree/sub/", kCollection},
                                       {"/dav/tree/", kCollection},
                                       {"/dav/tree/sub/b%2520c.txt", kFile},
                                       {"/dav/tree/sub/..", kFile}}));
        if (line.starts_with("GET "))
            return Answer("200 OK", "", line.substr(4, line.find(" HTTP/") - 4));
        return Answer("404 Not Found");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    port = server.port();
    testing::TempFolder folder("velmora-dav");
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    std::int64_t files = -1;
    client.dav.Events.OnFilesTotal = [&files](std::int64_t count) {
        files = count;
    };
    const TDavResult result = client.dav.DownloadItems(folder.path(), {"TREE", "top.txt"}, "");
    EXPECT_TRUE(result.Ok) << result.Text;
    EXPECT_EQ(files, 4);
    EXPECT_EQ(RequestLines(server.requests()),
              (std::vector<std::string>{"PROPFIND /dav/", "PROPFIND /dav/tree/", "PROPFIND /dav/tree/sub/",
                                        "GET /dav/top.txt", "GET /dav/tree/A.TXT", "GET /dav/tree/a.txt",
                                        "GET /dav/tree/sub/b%2520c.txt"}));
    // "%2520" decodes once to "%20", never to a blank.
    EXPECT_EQ(FileText(folder.path() / "tree" / "sub" / "b%20c.txt"), "/dav/tree/sub/b%2520c.txt");
    EXPECT_EQ(FileText(folder.path() / "tree" / "a.txt"), "/dav/tree/a.txt");
    EXPECT_EQ(FileText(folder.path() / "tree" / "A.TXT"), "/dav/tree/A.TXT");
    EXPECT_EQ(FileText(folder.path() / "top.txt"), "/dav/top.txt");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 6u); // tree, tree/sub and the four files
    EXPECT_EQ(client.dav.CurrentDir, "/dav/");
}

// One file of a tree fails: it is told once, through the item event, while the download goes on,
// and the result says so; a program that shows results adds nothing.
TEST(DavClientTree, ADownloadTellsAFailingFileOnceAndItsResultSaysItWasTold) {
    const auto responder = [](const std::string& request) {
        const std::string line = request.substr(0, request.find(" HTTP/1.1"));
        if (line == "PROPFIND /dav/")
            return Answer("207 Multi-Status", "",
                          Multistatus({{"/dav/", kCollection}, {"/dav/tree/", kCollection}}));
        if (line == "PROPFIND /dav/tree/")
            return Answer("207 Multi-Status", "",
                          Multistatus({{"/dav/tree/", kCollection},
                                       {"/dav/tree/a.txt", kFile},
                                       {"/dav/tree/b.txt", kFile},
                                       {"/dav/tree/c.txt", kFile}}));
        if (line == "GET /dav/tree/b.txt")
            return Answer("403 Forbidden", "", "<html>no</html>");
        if (line.starts_with("GET "))
            return Answer("200 OK", "", "12345");
        return Answer("404 Not Found");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    testing::TempFolder folder("velmora-dav");
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    std::size_t toldBeforeTheEnd = 0;
    client.dav.Events.OnQuit = [&] {
        toldBeforeTheEnd = client.errors.size();
    };
    const TDavResult result = client.Told(client.dav.DownloadItems(folder.path(), {"tree"}, ""));
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.ItemsFailed, 1);
    EXPECT_EQ(client.errors, (std::vector<std::pair<int, std::string>>{{403, "Forbidden"}}));
    EXPECT_EQ(toldBeforeTheEnd, 1u);
    EXPECT_EQ(FileText(folder.path() / "tree" / "a.txt"), "12345");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tree" / "b.txt"));
    EXPECT_EQ(FileText(folder.path() / "tree" / "c.txt"), "12345") << "the download went on";
}

TEST(DavClientTree, SearchStopsAtTheDepthLimitOnAnEndlessTree) {
    const auto responder = [](const std::string& request) {
        const std::string line = request.substr(0, request.find(" HTTP/1.1"));
        if (!line.starts_with("PROPFIND "))
            return Answer("405 Method Not Allowed");
        const std::string path = line.substr(9);
        return Answer(
            "207 Multi-Status", "",
            Multistatus({{path, kCollection}, {path + "deeper/", kCollection}, {path + "f", kFile}}));
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    Recorder client(server.port());
    client.dav.MaxDepth = 5;
    std::vector<std::string> found;
    client.dav.Events.OnFileFound = [&found](const std::string& path) {
        found.push_back(path);
    };
    // The tree goes on below the limit: the search is incomplete and says so.
    EXPECT_FALSE(client.dav.SearchItems("/s").Ok);
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_EQ(client.errors[0].first, kDavErrTooDeep);
    EXPECT_EQ(server.requests().size(), 5u);
    ASSERT_EQ(found.size(), 10u);
    EXPECT_EQ(found[0], "/s/deeper/");
    EXPECT_EQ(found[1], "/s/deeper/deeper/");
}

TEST(DavClientTree, UploadCreatesCollectionsAndSkipsHiddenNamesAndLinks) {
    std::set<std::string> existing = {"/dav/"};
    std::mutex existingMutex;
    const auto responder = [&](const std::string& request) {
        const std::string line = request.substr(0, request.find(" HTTP/1.1"));
        const std::string method = line.substr(0, line.find(' '));
        const std::string path = line.substr(line.find(' ') + 1);
        std::lock_guard lock(existingMutex);
        if (method == "PROPFIND")
            return existing.count(path) != 0
                       ? Answer("207 Multi-Status", "", Multistatus({{path, kCollection}}))
                       : Answer("404 Not Found");
        if (method == "MKCOL") {
            existing.insert(path);
            return Answer("201 Created");
        }
        if (method == "PUT")
            return Answer("201 Created");
        return Answer("400 Bad Request");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    testing::TempFolder folder("velmora-dav");
    const auto top = folder.path() / "up";
    std::filesystem::create_directories(top / "empty sub");
    std::filesystem::create_directories(top / ".hidden dir");
    std::ofstream(top / "a+b.txt") << "one";
    std::ofstream(top / ".secret") << "no";
    std::ofstream(top / ".hidden dir" / "x") << "no";
    std::filesystem::create_directory_symlink("/", top / "root link");
    std::ofstream(folder.path() / "single.txt") << "two";

    Recorder client(server.port());
    client.dav.CurrentDir = "/elsewhere/";
    const TDavResult result = client.dav.UploadItems({top, folder.path() / "single.txt"}, "/dav");
    EXPECT_TRUE(result.Ok) << result.Text;
    std::vector<std::string> changes;
    for (const std::string& line : RequestLines(server.requests())) {
        if (!line.starts_with("PROPFIND"))
            changes.push_back(line);
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"MKCOL /dav/up/", "MKCOL /dav/up/empty%20sub/",
                                                 "PUT /dav/up/a%2Bb.txt", "PUT /dav/single.txt"}));
    EXPECT_EQ(client.dav.CurrentDir, "/dav/");
}

TEST(DavClientTree, ForceColsStopsAtTheFirstFailure) {
    const auto responder = [](const std::string& request) {
        const std::string line = request.substr(0, request.find(" HTTP/1.1"));
        if (line == "PROPFIND /base/")
            return Answer("207 Multi-Status", "", Multistatus({{"/base/", kCollection}}));
        if (line.starts_with("PROPFIND"))
            return Answer("404 Not Found");
        if (line == "MKCOL /base/a/")
            return Answer("201 Created");
        return Answer("403 Forbidden");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    Recorder client(server.port());
    client.dav.CurrentDir = "/base/";
    const TDavResult result = client.dav.ForceCols("/a/b/c", "/base");
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, 403);
    EXPECT_EQ(RequestLines(server.requests()),
              (std::vector<std::string>{"PROPFIND /base/a/", "MKCOL /base/a/", "PROPFIND /base/a/b/",
                                        "MKCOL /base/a/b/"}));
    EXPECT_TRUE(client.errors.empty()); // the caller reports the result
    EXPECT_EQ(client.dav.CurrentDir, "/base/");
}

std::string BodyOf(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(DavVersions, CheckoutAndReportHeadsAndBodies) {
    FakeHttpServer server({Answer("200 OK", "", "<checked-out/>"), Answer("207 Multi-Status", "", "<tree/>"),
                           Answer("207 Multi-Status", "", "<expanded/>")});
    Recorder client(server.port());
    client.dav.CurrentDir = "/svn/";
    std::vector<std::string> kinds;
    client.dav.Events.OnXMLData = [&](THttpRequestKind kind) {
        kinds.push_back(std::string(MethodOf(kind)) + " " + client.dav.XMLData);
    };
    EXPECT_TRUE(client.dav.CheckoutItem("a&b.txt").Ok);
    EXPECT_TRUE(client.dav.ReportItem("a&b.txt", false).Ok);
    EXPECT_TRUE(client.dav.ReportItem("a&b.txt", true).Ok);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"CHECKOUT <checked-out/>", "REPORT <tree/>", "REPORT <expanded/>"}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/svn/a&b.txt";
    const std::string checkoutBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<D:checkout "
                                     "xmlns:D=\"DAV:\">\r\n  <D:activity-set>\r\n    <D:href>" +
                                     std::string("http://127.0.0.1:") + std::to_string(server.port()) +
                                     "/svn/a&amp;b.txt</D:href>\r\n  </D:activity-set>\r\n</D:checkout>";
    EXPECT_EQ(requests[0], "CHECKOUT /svn/a&b.txt HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
                               HostLine(server.port()) +
                               "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                               std::to_string(checkoutBody.size()) + "\r\n\r\n" + checkoutBody);
    // 149 bytes around the "%s" that the escaped URL takes ("&" becomes "&amp;").
    EXPECT_EQ(checkoutBody.size(), 149 - 2 + url.size() + 4);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n\r\n") + 4),
              "REPORT /svn/a&b.txt HTTP/1.1\r\nAccept: */*\r\n" + kAgent + HostLine(server.port()) +
                  "Content-Length: 188\r\n\r\n");
    EXPECT_EQ(BodyOf(requests[1]).size(), 188u);
    EXPECT_NE(BodyOf(requests[1]).find("<D:version-tree xmlns:D=\"DAV:\">"), std::string::npos);
    EXPECT_NE(requests[2].find("Content-Length: 303\r\n\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(requests[2]).size(), 303u);
    const auto traces = client.traces;
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Checkout: Code: 200"), traces.end());
}

TEST(DavVersions, ReportThatFailsRevertsTheDirectory) {
    FakeHttpServer server({Answer("207 Multi-Status", "", Multistatus({{"/svn/", kCollection}})),
                           Answer("501 Not Implemented", "", "<html>no</html>")});
    Recorder client(server.port());
    ASSERT_TRUE(client.dav.ChangeDir("/svn/").Ok);
    int reportsDone = 0;
    client.dav.Events.OnReportDone = [&reportsDone] {
        ++reportsDone;
    };
    client.dav.CurrentDir = "/svn/sub/";
    const TDavResult result = client.dav.ReportItem("f", false);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, 501);
    EXPECT_EQ(reportsDone, 1);
    EXPECT_EQ(client.dav.CurrentDir, "/svn/sub");
    EXPECT_EQ(client.dav.XMLData, "<html>no</html>");
}

TEST(DavVersions, UpdateReportIsStoredAndLeavesNoAcceptLine) {
    const std::string report = "<S:update-report xmlns:S=\"svn:\">\n<S:target-revision rev=\"5\"/>\n";
    FakeHttpServer server({Answer("200 OK", "", report),
                           Answer("207 Multi-Status", "", Multistatus({{"/svn/repo/", kCollection}}))});
    testing::TempFolder folder("velmora-dav");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    std::ofstream(folder.path() / "update_report.xml") << "old report that is much longer than the new one";
    Recorder client(server.port());
    client.dav.CurrentDir = "/svn/repo/";
    std::vector<std::string> steps;
    client.dav.Events.OnProgressBegin = [&steps](TWorkMode mode, std::int64_t max) {
        steps.push_back("begin " + std::to_string(static_cast<int>(mode)) + " " + std::to_string(max));
    };
    client.dav.Events.OnFileName = [&steps](const std::string& name) {
        steps.push_back("name " + name);
    };
    client.dav.Events.OnProgressEnd = [&steps](TWorkMode) {
        steps.push_back("end");
    };
    const TDavResult result = client.dav.UpdateReport("/svn/repo/!svn/vcc/default", "5", "");
    const TDavResult listed = client.dav.ListDir();
    std::filesystem::current_path(before);
    EXPECT_TRUE(result.Ok) << result.Text;
    EXPECT_TRUE(listed.Ok) << listed.Text;
    EXPECT_EQ(steps, (std::vector<std::string>{"begin 1 3531776", "name update_report.xml", "end"}));
    EXPECT_EQ(client.events, (std::vector<std::string>{"received", "listing done"}));
    std::ifstream in(folder.path() / "update_report.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), report);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string body =
        "<S:update-report send-all=\"true\" xmlns:S=\"svn:\"><S:src-path>http://127.0.0.1:" +
        std::to_string(server.port()) +
        "/svn/repo</S:src-path><S:target-revision>5</S:target-revision><S:entry rev=\"5\" "
        "start-empty=\"true\"></S:entry></S:update-report>";
    EXPECT_EQ(requests[0],
              "REPORT /svn/repo/!svn/vcc/default HTTP/1.1\r\n" + kAgent + HostLine(server.port()) +
                  "Connection: TE\r\nTE: trailers\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Type: text/xml\r\n\r\n" + body);
    EXPECT_EQ(requests[1].find("Accept:"), std::string::npos) << requests[1];
}

TEST(DavVersions, ReportItemInfoFollowsTheCheckedInVersion) {
    const std::string versioned = "<D:resourcetype/><D:checked-in><D:href>/svn/!svn/ver/3/f%20g</D:href>"
                                  "</D:checked-in><D:version-name>3</D:version-name>";
    const auto responder = [&](const std::string& request) {
        const std::string line = request.substr(0, request.find(" HTTP/1.1"));
        if (line == "PROPFIND /svn/")
            return Answer(
                "207 Multi-Status", "",
                Multistatus({{"/svn/", kCollection}, {"/svn/f%20g", versioned}, {"/svn/plain", kFile}}));
        if (line == "PROPFIND /svn/!svn/ver/3/f%20g")
            return Answer("207 Multi-Status", "",
                          Multistatus({{"/svn/!svn/ver/3/f%20g",
                                        "<D:resourcetype/><D:version-name>3</D:version-name>"}}));
        return Answer("404 Not Found");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    Recorder client(server.port());
    client.dav.CurrentDir = "/svn/";
    int quits = 0;
    client.dav.Events.OnQuit = [&quits] {
        ++quits;
    };
    EXPECT_TRUE(client.dav.ReportItemInfo("f g").Ok);
    const std::vector<std::string> expected = {"version-controlled-configuration: ",
                                               "baseline-relative-path: ",
                                               "version-name: 3",
                                               "checked-in: /svn/!svn/ver/3/f%20g",
                                               "IsCollection: 0",
                                               "version-controlled-configuration: ",
                                               "baseline-relative-path: ",
                                               "version-name: 3",
                                               "checked-in: ",
                                               "IsCollection: 0"};
    std::vector<std::string> reported;
    for (const std::string& line : client.traces) {
        if (!line.starts_with("! check object"))
            reported.push_back(line);
    }
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(quits, 1);

    client.traces.clear();
    EXPECT_FALSE(client.dav.ReportItemInfo("plain").Ok);
    ASSERT_FALSE(client.traces.empty());
    EXPECT_EQ(client.traces.back(), "Resource not found");
    EXPECT_EQ(std::count(client.traces.begin(), client.traces.end(), "checked-in: "), 1);
}

TEST(DavClient, HeadSettingsCookiesAndConnectionEvents) {
    FakeHttpServer server({Answer("207 Multi-Status", "Set-Cookie: sid=s3cr3t; Path=/; HttpOnly\r\n",
                                  Multistatus({{"/", kCollection}})),
                           Answer("207 Multi-Status", "", Multistatus({{"/", kCollection}}))});
    Recorder client(server.port());
    client.dav.Connection = "Keep-Alive";
    client.dav.NoCache = true;
    client.dav.Cookie = "lang=en";
    client.dav.AcceptCookies = true;
    client.dav.VerboseLevel = TVerboseLevel::vlMax;
    int loggedIn = 0;
    client.dav.Events.OnLoggedIn = [&loggedIn] {
        ++loggedIn;
    };
    ASSERT_TRUE(client.dav.ListDir().Ok);
    ASSERT_TRUE(client.dav.ListDir().Ok);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("Content-Type:")),
              "PROPFIND / HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n" + kAgent +
                  HostLine(server.port()) + "Pragma: no-cache\r\nCookie: lang=en\r\n");
    EXPECT_NE(requests[1].find("\r\nCookie: lang=en; sid=s3cr3t\r\n"), std::string::npos) << requests[1];
    EXPECT_EQ(loggedIn, 2); // the fake closes every connection
    const auto& traces = client.traces;
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Remote IP: 127.0.0.1"), traces.end());
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Cookie: sid"), traces.end());
    for (const std::string& line : traces)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

// A failed operation fires no failure event: its result holds the failure, and only the answer of
// each request that went out is told.
TEST(DavClient, AFailedOperationFiresNoFailureEvent) {
    testing::TempFolder folder("velmora-dav");
    FakeHttpServer server(
        {Answer("404 Not Found", "", "gone"), Answer("403 Forbidden"), Answer("500 Internal Server Error")});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    std::vector<int> answers;
    client.dav.Events.OnAnswer = [&answers](THttpRequestKind, int status) {
        answers.push_back(status);
    };
    const std::vector<TDavResult> results = {client.dav.ListDir(), client.dav.MakeCol("new"),
                                             client.dav.GetFile("/dav/f", folder.path(), 5),
                                             client.dav.DeleteDoc("")};
    const std::vector<std::pair<int, std::string>> expected = {{404, "Not Found"},
                                                               {403, "Forbidden"},
                                                               {500, "Internal Server Error"},
                                                               {kDavErrRefused, "Empty name"}};
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_FALSE(results[i].Ok) << i;
        EXPECT_EQ(std::make_pair(results[i].Code, results[i].Text), expected[i]) << i;
        EXPECT_EQ(results[i].ItemsFailed, 0) << i;
    }
    EXPECT_TRUE(client.errors.empty());
    EXPECT_EQ(answers, (std::vector<int>{404, 403, 500})) << "the empty name sent nothing";

    int port = 0;
    {
        FakeHttpServer closed(std::vector<Reply>{});
        port = closed.port();
    }
    Recorder refused(port);
    refused.dav.Events.OnAnswer = [&answers](THttpRequestKind, int status) {
        answers.push_back(status);
    };
    EXPECT_EQ(refused.dav.RefreshDir().Code, kDavErrTransport);
    EXPECT_TRUE(refused.errors.empty());
    EXPECT_EQ(answers.back(), 0) << "no answer came";
}

// A look-up that fails is the failure of the operation that needed it, not a missing object.
TEST(DavClient, AFailedLookUpIsTheFailureOfTheOperation) {
    FakeHttpServer server({Answer("401 Unauthorized"), Answer("401 Unauthorized"), Answer("401 Unauthorized"),
                           Answer("207 Multi-Status", "", Multistatus({{"/dav/", kCollection}}))});
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    for (const TDavResult& result :
         {client.dav.DeleteItem("f"), client.dav.CopyItem("f", "/t", true), client.dav.UnlockItem("f")}) {
        EXPECT_EQ(result.Code, 401);
        EXPECT_EQ(result.Text, "Unauthorized");
    }
    int kind = -1;
    EXPECT_TRUE(client.dav.GetObjectKind("f", kind).Ok);
    EXPECT_EQ(kind, 0) << "listed without it";
    EXPECT_TRUE(client.errors.empty());
}

// Each failed name of a list form is told once; the result has the first failure's code and says
// how many were told.
TEST(DavClient, ListFormsTellEachFailedNameOnce) {
    const std::string failed = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                               "<D:response><D:href>/dav/d/locked.txt</D:href>"
                               "<D:status>HTTP/1.1 423 Locked</D:status></D:response></D:multistatus>";
    const auto responder = [&](const std::string& request) {
        if (request.starts_with("PROPFIND "))
            return Answer("207 Multi-Status", "",
                          Multistatus({{"/dav/", kCollection}, {"/dav/d/", kCollection}}));
        return Answer("207 Multi-Status", "", failed);
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    const TDavResult result = client.Told(client.dav.DeleteItems({"x", "d", "y"}));
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, kDavErrNotFound);
    EXPECT_EQ(result.ItemsFailed, 3);
    ASSERT_EQ(client.errors.size(), 3u) << "x, the locked href below d, y";
    EXPECT_EQ(client.errors[0], std::make_pair(kDavErrNotFound, std::string("Resource x not found")));
    EXPECT_EQ(client.errors[1].first, 423);
    EXPECT_EQ(client.errors[2], std::make_pair(kDavErrNotFound, std::string("Resource y not found")));
}

TEST(DavClient, ListFormsRaiseTheirEvents) {
    const std::string listing =
        Multistatus({{"/dav/", kCollection}, {"/dav/a", kFile}, {"/dav/b", kFile}, {"/dav/d/", kCollection}});
    const auto responder = [&](const std::string& request) {
        const std::string method = request.substr(0, request.find(' '));
        if (method == "PROPFIND")
            return Answer("207 Multi-Status", "", listing);
        if (request.starts_with("DELETE /dav/b "))
            return Answer("423 Locked");
        return Answer(method == "DELETE" ? "204 No Content" : "201 Created");
    };
    FakeHttpServer server{FakeHttpServer::Responder(responder)};
    Recorder client(server.port());
    client.dav.CurrentDir = "/dav/";
    const TDavResult deleted = client.dav.DeleteItems({"a", "b", "d"});
    EXPECT_FALSE(deleted.Ok);
    EXPECT_EQ(deleted.Code, 423);
    EXPECT_EQ(client.events, std::vector<std::string>{"file deleted"});
    client.events.clear();
    EXPECT_TRUE(client.dav.MoveItems({"a", "b"}, "/t/", true).Ok);
    EXPECT_EQ(client.events, std::vector<std::string>{"moved"});
    client.events.clear();
    EXPECT_TRUE(client.dav.CopyItems({"a", "b"}, "/t/", true).Ok);
    EXPECT_EQ(client.events, (std::vector<std::string>{"copied", "copied"}));
}

} // namespace
} // namespace velmora::webdav
