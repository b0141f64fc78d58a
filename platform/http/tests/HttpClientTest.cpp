#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/http/HttpClient.h"
#include "platform/http/testing/LocalHttpServer.h"

using namespace platform::http;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::Reply;

TEST(HttpClient, PostsAFormAndReadsTheAnswer) {
    LocalHttpServer server([](const auto& r) {
        return Reply{r.target == "/form" ? 200 : 404, "got " + r.body, {{"X-Echo", r.method}}};
    });
    Request request;
    request.method = "POST";
    request.url = server.url("/form");
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = formEncode({{"name", "a b&c"}, {"serial", "ü/1"}});
    Response response = perform(request);
    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.body, "got name=a%20b%26c&serial=%C3%BC%2F1");
    EXPECT_EQ(response.headers["x-echo"], "POST");
    EXPECT_EQ(server.requests().at(0).headers.at("content-type"),
              "application/x-www-form-urlencoded");
}

TEST(HttpClient, DownloadKeepsOnlySuccessfulBodies) {
    std::string payload(100000, 'x');
    LocalHttpServer server([&](const auto& r) {
        return r.target == "/file" ? Reply{200, payload} : Reply{404, "missing"};
    });
    auto path = std::filesystem::temp_directory_path() / ("dl-" + std::to_string(getpid()));
    uint64_t lastSeen = 0;
    Response ok =
        download({"GET", server.url("/file")}, path.string(), [&](uint64_t received, uint64_t) {
            lastSeen = received;
            return true;
        });
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(std::filesystem::file_size(path), payload.size());
    EXPECT_EQ(lastSeen, payload.size());

    Response missing = download({"GET", server.url("/nothing")}, path.string());
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(std::filesystem::exists(path));

    Response aborted = download({"GET", server.url("/file")}, path.string(),
                                [](uint64_t, uint64_t) { return false; });
    EXPECT_FALSE(aborted.completed());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HttpClient, ReportsAnUnreachableServer) {
    int port;
    {
        LocalHttpServer server([](const auto&) { return Reply{}; });
        port = server.port();
    }
    Response response = perform({"GET", "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_FALSE(response.completed());
    EXPECT_EQ(response.status, 0);
}

TEST(HttpClient, ReceiveGivesTheFinalHeadBeforeTheBodyAndStopsWhenRefused) {
    std::string payload(200000, 'r');
    LocalHttpServer server([&](const auto& r) {
        if (r.target == "/old")
            return Reply{302, "moved", {{"Location", "/file"}}};
        if (r.target == "/empty")
            return Reply{204, ""};
        return Reply{200, payload, {{"Content-Type", "application/octet-stream"}}};
    });
    struct Seen {
        std::vector<std::string> events;
        std::string body;
        Response head;
    };
    auto receiverFor = [](Seen& seen, bool takeHead) {
        Receiver receiver;
        receiver.head = [&seen, takeHead](const Response& head) {
            seen.events.push_back("head " + std::to_string(head.status));
            seen.head = head;
            return takeHead;
        };
        receiver.body = [&seen](std::span<const uint8_t> piece) {
            if (seen.events.empty() || seen.events.back() != "body")
                seen.events.push_back("body");
            seen.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        };
        return receiver;
    };

    Seen taken;
    Receiver receiver = receiverFor(taken, true);
    Response ok = receive({"GET", server.url("/old")}, receiver);
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(taken.events, (std::vector<std::string>{"head 200", "body"}));
    EXPECT_EQ(taken.body, payload);
    EXPECT_EQ(taken.head.contentLength, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(taken.head.effectiveUrl, server.url("/file"));
    EXPECT_EQ(taken.head.headers["content-type"], "application/octet-stream");

    Seen refused;
    receiver = receiverFor(refused, false);
    Response stopped = receive({"GET", server.url("/file")}, receiver);
    EXPECT_FALSE(stopped.completed());
    EXPECT_TRUE(stopped.aborted);
    EXPECT_EQ(refused.events, std::vector<std::string>{"head 200"});

    Seen empty;
    receiver = receiverFor(empty, true);
    Response none = receive({"GET", server.url("/empty")}, receiver);
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(empty.events, std::vector<std::string>{"head 204"});
}

TEST(HttpClient, HeaderLinesAreSplitTrimmedAndResetByAStatusLine) {
    std::map<std::string, std::string> headers;
    takeHeaderLine("Content-Type:  application/gzip \r\n", headers);
    takeHeaderLine("X-Empty:\r\n", headers);
    takeHeaderLine("no colon here\r\n", headers);
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"content-type", "application/gzip"},
                                                           {"x-empty", ""}}));
    takeHeaderLine("HTTP/1.1 200 OK\r\n", headers);
    EXPECT_TRUE(headers.empty());
}

// A request with a body follows only the redirects that repeat it with its method and body; a
// 301, 302 or 303 (which turn a POST into a GET without its body) is the answer itself.
TEST(HttpClient, RedirectsThatKeepTheMethodOnly) {
    LocalHttpServer server([](const auto& r) {
        if (r.target.rfind("/to/", 0) == 0)
            return Reply{r.method == "POST" ? 201 : 200, r.method + " " + r.body};
        if (r.target == "/loop")
            return Reply{307, "", {{"Location", "/loop"}}};
        return Reply{std::stoi(r.target.substr(1)), "", {{"Location", "/to" + r.target}}};
    });
    for (int status : {301, 302, 303, 307, 308}) {
        Request request{"POST", server.url("/" + std::to_string(status))};
        request.body = "record";
        Response response = perform(request);
        ASSERT_TRUE(response.completed()) << status << " " << response.error;
        if (status == 307 || status == 308) {
            EXPECT_EQ(response.status, 201) << status;
            EXPECT_EQ(response.body, "POST record") << status;
        } else {
            EXPECT_EQ(response.status, status);
            EXPECT_EQ(response.headers["location"], "/to/" + std::to_string(status));
        }
    }
    // A GET follows every redirect.
    Request get{"GET", server.url("/302")};
    EXPECT_EQ(perform(get).body, "GET ");

    // A redirect that leads back to itself ends after ten hops.
    auto before = server.requests().size();
    Request loop{"POST", server.url("/loop")};
    Response looped = perform(loop);
    EXPECT_FALSE(looped.completed());
    EXPECT_EQ(server.requests().size() - before, 11u);
}

// An answer that breaks HTTP's rules says what was wrong; a refused address or a cut answer
// does not count as one. The head of a redirect reaches its receiver before its body.
TEST(HttpClient, MalformedAnswersAreToldFromLostConnections) {
    auto raw = [](std::string bytes) {
        Reply reply;
        reply.raw = true;
        reply.body = std::move(bytes);
        return reply;
    };
    LocalHttpServer server([&](const auto& r) {
        if (r.target == "/chunks")
            return raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        if (r.target == "/length")
            return raw("HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\nabcd");
        if (r.target == "/cut")
            return raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
        if (r.target == "/file")
            return Reply{302, "", {{"Location", "file:///etc/passwd"}}};
        return Reply{302, "moved", {{"Location", "/cut"}, {"X-Hop", "1"}}};
    });
    struct Case {
        std::string path;
        bool malformed;
    };
    for (const Case& c : {Case{"/chunks", true}, Case{"/length", true}, Case{"/cut", false},
                          Case{"/file", false}}) {
        SCOPED_TRACE(c.path);
        Response response = perform({"GET", server.url(c.path)});
        EXPECT_FALSE(response.completed());
        EXPECT_EQ(!response.malformed.empty(), c.malformed) << response.malformed;
        if (c.malformed) {
            EXPECT_EQ(response.error.rfind("The server's answer was malformed: ", 0), 0u)
                << response.error;
        }
    }

    std::vector<std::string> seen;
    Receiver receiver;
    receiver.redirect = [&](const Response& head) {
        seen.push_back(std::to_string(head.status) + " " + std::to_string(head.contentLength) +
                       " " + head.headers.at("x-hop"));
        return false;
    };
    Response refused = receive({"GET", server.url("/moved")}, receiver);
    EXPECT_TRUE(refused.aborted);
    EXPECT_EQ(seen, std::vector<std::string>{"302 5 1"});
    EXPECT_EQ(server.requests().back().target, "/moved");  // never followed
}

// An answer is taken up to the request's bound: one that announces more is refused on its head
// (a redirect's too), one that sends more is ended at the bound, whether or not its status says
// success; the status still tells what the server answered.
TEST(HttpClient, AnswersPastTheBoundAreEndedAtTheBound) {
    constexpr int64_t kBound = 64 * 1024;
    const std::string exact(kBound, 'e');
    LocalHttpServer server([&](const auto& r) {
        if (r.target == "/exact")
            return Reply{200, exact};
        if (r.target == "/announced")
            return Reply{200, exact + "x"};
        if (r.target == "/moved")
            return Reply{302, exact + "x", {{"Location", "/exact"}}};
        Reply endless{201, ""};
        endless.sendContentLength = false;
        endless.stream = [](platform::http::testing::BodyStream& s) {
            const std::string chunk(16 * 1024, 'z');
            while (s.send(chunk)) {
            }
        };
        return endless;
    });
    struct Case {
        const char* method;
        const char* path;
        int64_t bound;
        int status;         // 0: the answer is taken whole
        int64_t announced;  // the length refused on the head; -1 when it passed while arriving
    };
    const Case cases[] = {
        {"GET", "/exact", kBound, 0, -1},
        {"GET", "/announced", kBound, 200, kBound + 1},
        {"GET", "/moved", kBound, 302, kBound + 1},
        {"POST", "/endless", kBound, 201, -1},
        {"GET", "/endless", kBound, 201, -1},
        {"HEAD", "/announced", kBound, 0, -1},  // a HEAD answer announces what it never sends
        {"GET", "/announced", 0, 0, -1},        // no bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::to_string(c.bound));
        Request request{c.method, server.url(c.path)};
        request.maxBodyBytes = c.bound;
        Response response = perform(request);
        const bool taken = c.status == 0;
        EXPECT_EQ(response.completed(), taken) << response.error;
        EXPECT_EQ(response.tooLarge, !taken);
        EXPECT_LE(static_cast<int64_t>(response.body.size()), kBound + 1);
        if (taken)
            continue;
        EXPECT_EQ(response.status, c.status);
        if (c.announced >= 0) {
            EXPECT_EQ(response.contentLength, c.announced);
            EXPECT_EQ(response.error,
                      "The server announced 65537 bytes, more than the 65536 allowed.");
        } else {
            EXPECT_EQ(response.error, "The answer passed the 65536 bytes allowed.");
        }
    }

    // Streaming to a receiver or a file keeps the same bound.
    Request endless{"GET", server.url("/endless")};
    endless.maxBodyBytes = kBound;
    uint64_t received = 0;
    Receiver receiver;
    receiver.body = [&](std::span<const uint8_t> piece) {
        received += piece.size();
        return true;
    };
    EXPECT_TRUE(receive(endless, receiver).tooLarge);
    EXPECT_LE(received, static_cast<uint64_t>(kBound));
    auto path = std::filesystem::temp_directory_path() / ("bound-" + std::to_string(getpid()));
    EXPECT_TRUE(download(endless, path.string()).tooLarge);
    EXPECT_FALSE(std::filesystem::exists(path));
}
