#pragma once
// URL requests and downloads (libcurl). Synchronous: callers run them on a queue of their own.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 60;
    double connectTimeoutSeconds = 30;
    // A GET or HEAD follows every redirect; any other request follows only those that repeat it
    // with its method and body (307, 308): a 301, 302 or 303, which would turn a POST into a GET
    // without its body, is then the answer.
    bool followRedirects = true;
    // Abort when no byte moves for this long (0: never); timeoutSeconds 0: no overall limit.
    double idleTimeoutSeconds = 0;
    // Extra trust for HTTPS (a PEM file); empty: the system's store.
    std::string caFile;
    // The largest answer body taken (0: no bound). An answer (a redirect's included) that
    // announces more is refused on its head, before a byte of its body is read; one that sends
    // more is ended at the first piece past the bound. Either way the transfer fails with
    // Response::tooLarge set. Whoever expects more (a file download) says so.
    static constexpr int64_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;
    int64_t maxBodyBytes = kDefaultMaxBodyBytes;
};

struct Response {
    long status = 0;  // HTTP status; 0 when no answer came
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string error;                           // transport failure, empty when an answer came
    int errorCode = 0;           // the transport's code (libcurl's CURLcode) when `error` is set
    std::string effectiveUrl;    // the address that answered, after redirects
    int64_t contentLength = -1;  // the answer's announced body length; -1 when it gave none
    bool aborted = false;        // the caller's receiver or progress function ended the transfer
    // Set when the transfer failed because the server's answer broke HTTP's rules: what was
    // wrong, in a few words ("a chunk size that is no number"); `error` is set too.
    std::string malformed;
    // Set when the transfer ended because the answer passed the request's maxBodyBytes; `error`
    // says how, `status` is the answer's, and `contentLength` above the bound means it was
    // refused for what it announced.
    bool tooLarge = false;
    bool completed() const { return error.empty(); }
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

// (received, expected or 0 when unknown) -> false aborts the transfer.
using Progress = std::function<bool(uint64_t received, uint64_t expected)>;

Response perform(const Request& request);

// Takes an answer as it arrives (redirects are followed first; only the answer that ends them
// reaches the receiver). Each function may end the transfer by returning false.
struct Receiver {
    // The answer's status line and headers are in (`status`, `headers`, `contentLength`,
    // `effectiveUrl` set; `body` empty). Called once, before any body byte: for a 2xx answer as
    // soon as its headers end, for any other one at its first body byte or its end.
    std::function<bool(const Response& head)> head;
    // The head of each answer that sends the request elsewhere (3xx), as soon as its headers
    // end and before its body, which is dropped (`contentLength` is what it announced).
    std::function<bool(const Response& head)> redirect;
    // The body, piece by piece in order.
    std::function<bool(std::span<const uint8_t> piece)> body;
    // Called about once a second even while nothing arrives, and after each piece.
    Progress progress;
};
Response receive(const Request& request, Receiver& receiver);

// One header line of an answer into `headers` (name in lower case, value trimmed). A status
// line ("HTTP/...") starts a new answer and empties them. Lines without a colon are ignored.
void takeHeaderLine(std::string_view line, std::map<std::string, std::string>& headers);

// Streams the answer's body into `path` (created or truncated). On any failure, or an answer
// outside 2xx, the partial file is removed and the body stays empty.
Response download(const Request& request, const std::string& path, Progress progress = nullptr);

// Whether `url` is an http or https address (the scheme in any case).
bool isHttpUrl(std::string_view url);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percentEncode(std::string_view text);
// "a=1&b=2" from pairs, every name and value percent-encoded.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace platform::http
