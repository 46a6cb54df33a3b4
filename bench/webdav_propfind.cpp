// Reading a large PROPFIND answer: a multistatus body as Apache mod_dav writes it for a
// collection of many members is read into resources, and their listing lines are made.
//   velmora-bench-propfind [ENTRIES] [ROUNDS]

#include "webdav/model/resource.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace velmora::webdav;
using Clock = std::chrono::steady_clock;

// ru_maxrss is the high-water mark of resident memory, in KiB on Linux.
long peakMemoryKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Percent-encodes control bytes, blanks, every byte from 0x7F up (so each byte of a UTF-8
// sequence) and % # ? " &, in lowercase hex: "a&b" becomes "a%26b", a blank becomes "%20"; "+" is
// left as is.
std::string percentEncode(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7F || c == '%' || c == '#' || c == '?' || c == '"' || c == '&') {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// Appends one response element: collections get the collection resource type and no content length
// or executable property; the etag is built from the size, and a locked resource gets a full
// active lock in place of an empty lockdiscovery.
void appendResponse(std::string& body, const std::string& href, bool collection, std::uint64_t size,
                    std::string_view date, bool locked) {
    body += "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n<D:href>";
    body += href;
    body += "</D:href>\n<D:propstat>\n<D:prop>\n";
    body += collection ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n" : "<lp1:resourcetype/>\n";
    body += "<lp1:creationdate>2024-05-06T07:08:09Z</lp1:creationdate>\n";
    if (!collection)
        body += "<lp1:getcontentlength>" + std::to_string(size) + "</lp1:getcontentlength>\n";
    body += "<lp1:getlastmodified>" + std::string(date) + "</lp1:getlastmodified>\n";
    body += "<lp1:getetag>\"" + std::to_string(size) + "-617c5a1b2c3d4\"</lp1:getetag>\n";
    if (!collection)
        body += "<lp2:executable>F</lp2:executable>\n";
    body += "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
            "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n<D:lockentry>\n"
            "<D:lockscope><D:shared/></D:lockscope>\n<D:locktype><D:write/></D:locktype>\n"
            "</D:lockentry>\n</D:supportedlock>\n";
    if (locked)
        body += "<D:lockdiscovery>\n<D:activelock>\n<D:locktype><D:write/></D:locktype>\n"
                "<D:lockscope><D:exclusive/></D:lockscope>\n<D:depth>0</D:depth>\n"
                "<ns0:owner xmlns:ns0=\"DAV:\"><ns0:href>mailto:ann@example.org</ns0:href></ns0:owner>\n"
                "<D:timeout>Second-600</D:timeout>\n<D:locktoken>\n"
                "<D:href>opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4</D:href>\n</D:locktoken>\n"
                "</D:activelock>\n</D:lockdiscovery>\n";
    else
        body += "<D:lockdiscovery/>\n";
    body += collection ? "<D:getcontenttype>httpd/unix-directory</D:getcontenttype>\n"
                       : "<D:getcontenttype>application/octet-stream</D:getcontenttype>\n";
    body += "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n";
}

// The answer for "/dav/big/": the collection itself and `entryCount` members, one in ten a
// collection, names with blanks, "+", UTF-8 and "%" among them.
std::string makeAnswer(std::size_t entryCount) {
    static constexpr std::string_view words[] = {
        "report",        "Backup", "m\xC3\xBCller", "data+set",
        "release notes", "100%",   "final",         "\xE6\x97\xA5\xE6\x9C\xAC",
        "img",           "a&b"};
    static constexpr std::string_view extensions[] = {".txt", ".tar.gz", ".jpg", ".iso", "", ".pdf"};
    // A fixed seed gives the same answer text on every run.
    std::mt19937_64 random(20240506);
    const auto pick = [&](std::size_t count) {
        return static_cast<std::size_t>(random() % count);
    };
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n";
    // The collection itself comes first, so a full read yields entryCount + 1 resources, the count
    // main expects.
    appendResponse(body, "/dav/big/", true, 0, "Mon, 06 May 2024 07:08:09 GMT", false);
    for (std::size_t index = 0; index < entryCount; ++index) {
        // About one member in ten is a collection; collections get no extension and an href ending
        // in "/".
        const bool collection = pick(10) == 0;
        // The index appended to the word keeps every name unique.
        std::string name = std::string(words[pick(std::size(words))]) + " " + std::to_string(index);
        if (!collection)
            name += extensions[pick(std::size(extensions))];
        char date[40];
        // The formatted date fits easily in 40 bytes.
        std::snprintf(date, sizeof(date), "Tue, %02zu May 2024 %02zu:%02zu:%02zu GMT", 1 + pick(28), pick(24),
                      pick(60), pick(60));
        appendResponse(body, "/dav/big/" + percentEncode(name) + (collection ? "/" : ""), collection,
                       random() % 5'000'000'000ULL, date, pick(50) == 0);
    }
    body += "</D:multistatus>\n";
    return body;
}

struct Timing {
    double readSeconds = 0;
    double linesSeconds = 0;
};

Timing readAnswer(const std::string& answer, std::size_t expected, bool& ok) {
    // Reader and list are built before the timer starts, so only ReadMultistatus is timed as
    // reading.
    TIEDXMLReader reader;
    TResourceList resources;
    const Clock::time_point start = Clock::now();
    ReadMultistatus(reader, answer, resources, "http://127.0.0.1:8080/dav/big/", "/dav/big/");
    const Clock::time_point read = Clock::now();
    std::size_t lineBytes = 0;
    // Listing lines are timed apart from reading; their total length goes into the result check.
    for (std::size_t index = 0; index < resources.Count(); ++index)
        lineBytes += ListingLine(*resources.Item(index)).size();
    const Clock::time_point lines = Clock::now();
    // The round succeeds only with exactly the expected resource count and some line text made.
    ok = resources.Count() == expected && lineBytes > 0;
    return {std::chrono::duration<double>(read - start).count(),
            std::chrono::duration<double>(lines - read).count()};
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 and so ends in the usage message.
    const std::size_t entryCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (entryCount == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: velmora-bench-propfind [ENTRIES] [ROUNDS]\n");
        return 2;
    }

    const std::string answer = makeAnswer(entryCount);
    const long generatedKiB = peakMemoryKiB();
    std::printf("answer: %zu members, %.1f MiB\n", entryCount, answer.size() / 1048576.0);

    std::vector<double> readSeconds;
    std::vector<double> lineSeconds;
    for (int round = 0; round < rounds; ++round) {
        bool ok = false;
        // entryCount + 1 because the answer also describes the collection itself.
        const Timing timing = readAnswer(answer, entryCount + 1, ok);
        if (!ok) {
            std::fprintf(stderr, "the answer did not give %zu resources\n", entryCount + 1);
            return 1;
        }
        readSeconds.push_back(timing.readSeconds);
        lineSeconds.push_back(timing.linesSeconds);
    }
    std::sort(readSeconds.begin(), readSeconds.end());
    std::sort(lineSeconds.begin(), lineSeconds.end());
    // Index size/2 of the sorted times: with 5 rounds the third value.
    const double median = readSeconds[readSeconds.size() / 2];
    std::printf("read into resources: best %.3f s (%.0f entries/s), median %.3f s over %d rounds\n",
                readSeconds.front(), entryCount / readSeconds.front(), median, rounds);
    std::printf("listing lines: best %.3f s, median %.3f s\n", lineSeconds.front(),
                lineSeconds[lineSeconds.size() / 2]);
    // Since ru_maxrss only rises, the difference from the baseline is the largest extra memory any
    // single round needed for its tree and resources.
    const long peakKiB = peakMemoryKiB();
    std::printf(
        "peak memory: %.1f MiB (%.1f MiB with the answer text alone, so %.1f MiB for tree and resources)\n",
        peakKiB / 1024.0, generatedKiB / 1024.0, (peakKiB - generatedKiB) / 1024.0);
    return 0;
}
