#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace platform::http {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bounds of one answer's head: past them the server is not sending an answer that ends.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxInterimAnswers = 16;

struct Transfer {
    Response* response;
    std::FILE* file = nullptr;
    Progress progress;
    bool writeFailed = false;
    Receiver* receiver = nullptr;
    CURL* curl = nullptr;
    bool headDelivered = false;
    // What this side found wrong with the answer, when it ended the transfer for it.
    std::string malformed;
    size_t headBytes = 0;          // of the answer being read
    int interimAnswers = 0;        // 1xx answers in a row
    int64_t announcedLength = -1;  // the answer's Content-Length
    bool bodyStarted = false;
    char curlError[CURL_ERROR_SIZE] = {};
    // The request's bound on the answer's body (0: none), and what passed it.
    int64_t maxBodyBytes = 0;
    bool bodiless = false;   // a HEAD: the length announced is not sent
    uint64_t bodyBytes = 0;  // of the answer being read
    bool tooLarge = false;
    int64_t tooLargeAnnounced = -1;  // the length that was refused, when it was announced
};

// Ends the transfer for an answer that passes the request's bound.
size_t refuseTooLarge(Transfer& t, int64_t announced) {
    t.tooLarge = true;
    t.tooLargeAnnounced = announced;
    return 0;
}

bool passesBound(const Transfer& t, uint64_t bytes) {
    return t.maxBodyBytes > 0 && bytes > static_cast<uint64_t>(t.maxBodyBytes);
}

// A Content-Length value: digits, or a list of the same digits (RFC 9112, 6.3); -1 when it is
// none.
int64_t contentLengthOf(std::string_view value) {
    int64_t length = -1;
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        auto first = item.find_first_not_of(" \t");
        auto last = item.find_last_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            return -1;
        item = item.substr(first, last - first + 1);
        if (item.empty() || item.size() > 18 ||
            item.find_first_not_of("0123456789") != std::string_view::npos) {
            return -1;
        }
        int64_t number = 0;
        for (char c : item)
            number = number * 10 + (c - '0');
        if (length >= 0 && number != length)
            return -1;
        length = number;
    }
    return length;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Why a failed transfer failed on the server's answer; empty when it did not (the connection,
// the address or this side).
std::string malformedAnswer(CURLcode code, const Transfer& t, const std::string& effectiveUrl) {
    const std::string_view curlError = t.curlError;
    switch (code) {
        case CURLE_WEIRD_SERVER_REPLY:
            // The library checks some values before this side sees them.
            if (curlError.find("Content-Length") != std::string_view::npos)
                return "an invalid Content-Length";
            return "a status line or header that HTTP does not allow";
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The address was http or https, so the answer was not HTTP (a redirect elsewhere
            // leaves the address it pointed to here).
            if (isHttpUrl(effectiveUrl))
                return "a status line that is no HTTP status line";
            return "";
        case CURLE_BAD_CONTENT_ENCODING:
            return "a body that does not match its transfer coding";
        case CURLE_RECV_ERROR:
            // Also what a connection reset gives; the library's text tells them apart.
            if (curlError.find("chunked-encoding") != std::string_view::npos)
                return "a chunk size that is no number, or a chunk that does not end";
            if (curlError.find("response headers") != std::string_view::npos)
                return "header lines without end";
            return "";
        case CURLE_OUT_OF_MEMORY:
            // The library's bound on one header line.
            return t.bodyStarted ? "" : "a header line without end";
        default:
            return "";
    }
}

// Hands the answer's head to the receiver once; false when it refuses the answer.
bool deliverHead(Transfer& t) {
    if (t.headDelivered || !t.receiver)
        return true;
    t.headDelivered = true;
    Response& response = *t.response;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        response.contentLength = length;
    }
    if (char* effective = nullptr;
        curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.effectiveUrl = effective;
    }
    if (t.receiver->head && !t.receiver->head(response)) {
        response.aborted = true;
        return false;
    }
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->bodyStarted = true;
    t->bodyBytes += n;
    if (passesBound(*t, t->bodyBytes))
        return refuseTooLarge(*t, -1);
    if (t->receiver) {
        if (!deliverHead(*t))
            return 0;
        if (t->receiver->body && !t->receiver->body({reinterpret_cast<const uint8_t*>(data), n})) {
            t->response->aborted = true;
            return 0;
        }
        return n;
    }
    if (t->file) {
        if (std::fwrite(data, 1, n, t->file) != n) {
            t->writeFailed = true;
            return 0;
        }
        return n;
    }
    t->response->body.append(data, n);
    return n;
}

// Ends the transfer for an answer that breaks HTTP's rules.
size_t refuseAnswer(Transfer& t, const char* what) {
    t.malformed = what;
    return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        t->headBytes = 0;  // a new answer
        t->announcedLength = -1;
        t->bodyBytes = 0;
    }
    t->headBytes += n;
    if (t->headBytes > kMaxHeadBytes)
        return refuseAnswer(*t, "header lines without end");
    if (line == "\r\n" || line == "\n") {
        // The end of one answer's headers.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            if (++t->interimAnswers > kMaxInterimAnswers)
                return refuseAnswer(*t, "interim (1xx) answers without end");
            return n;
        }
        t->interimAnswers = 0;
        // Whatever follows, a body announced past the bound is not read (a redirect's neither,
        // as the answer it leads to would be refused the same).
        if (!t->bodiless && t->announcedLength >= 0 &&
            passesBound(*t, static_cast<uint64_t>(t->announcedLength)))
            return refuseTooLarge(*t, t->announcedLength);
        if (!t->receiver)
            return n;
        if (status >= 300 && status < 400 && t->receiver->redirect) {
            Response head;
            head.status = status;
            head.headers = t->response->headers;
            head.contentLength = t->announcedLength;
            if (char* effective = nullptr;
                curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
                effective) {
                head.effectiveUrl = effective;
            }
            if (!t->receiver->redirect(head)) {
                t->response->aborted = true;
                return 0;
            }
        }
        // A 2xx answer is the last one (it is never followed), so its head goes out before the
        // first body byte is read.
        if (status >= 200 && status < 300 && !deliverHead(*t))
            return 0;
        return n;
    }
    if (startsWithNoCase(line, "content-length:")) {
        // The library would take the digits a value starts with, or the last of two values.
        int64_t length = contentLengthOf(line.substr(15));
        if (length < 0 || (t->announcedLength >= 0 && length != t->announcedLength))
            return refuseAnswer(*t, "an invalid Content-Length");
        t->announcedLength = length;
    }
    takeHeaderLine(line, t->response->headers);
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Also the bodies the library reads and drops (those of the redirects it follows).
    if (now > 0 && passesBound(*t, static_cast<uint64_t>(now))) {
        refuseTooLarge(*t, -1);
        return 1;
    }
    if (!t->progress)
        return 0;
    if (t->progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total)))
        return 0;
    t->response->aborted = true;
    return 1;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

constexpr long kMaxRedirects = 10;

// Whether a redirect may change the request's method and drop its body without losing it.
bool keepsItsBody(const Request& request) {
    return request.method != "GET" && request.method != "HEAD";
}

// One transfer; `redirectUrl` gets the address a redirect answer points to (when curl did not
// follow it itself).
void runOnce(const Request& request, Transfer& transfer, std::string& redirectUrl) {
    Response& response = *transfer.response;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        response.error = "cannot create a transfer";
        return;
    }
    CURL* c = curl.get();
    transfer.curl = c;
    const bool curlFollows = request.followRedirects && !keepsItsBody(request);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    transfer.curlError[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.curlError);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, curlFollows ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Neither the first address nor a redirect may lead anywhere but http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (request.idleTimeoutSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(request.idleTimeoutSeconds)));
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeoutSeconds * 1000));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    transfer.maxBodyBytes = std::max<int64_t>(0, request.maxBodyBytes);
    transfer.bodiless = request.method == "HEAD";
    curl_easy_setopt(c, CURLOPT_NOPROGRESS,
                     transfer.progress || transfer.maxBodyBytes > 0 ? 0L : 1L);
    if (!request.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    if (list)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK && !deliverHead(transfer)) {
        // An answer without a body: its head is refused only now.
        code = CURLE_WRITE_ERROR;
    }
    if (char* effective = nullptr;
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.effectiveUrl = effective;
    }
    if (code != CURLE_OK && transfer.tooLarge) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        response.tooLarge = true;
        response.errorCode = CURLE_FILESIZE_EXCEEDED;
        const std::string bound = std::to_string(transfer.maxBodyBytes);
        if (transfer.tooLargeAnnounced >= 0) {
            response.contentLength = transfer.tooLargeAnnounced;
            response.error = "The server announced " + std::to_string(transfer.tooLargeAnnounced) +
                             " bytes, more than the " + bound + " allowed.";
        } else {
            response.error = "The answer passed the " + bound + " bytes allowed.";
        }
        return;
    }
    if (code != CURLE_OK) {
        response.errorCode = static_cast<int>(code);
        response.error =
            transfer.writeFailed ? "cannot write the downloaded file" : curl_easy_strerror(code);
        response.malformed = transfer.malformed.empty()
                                 ? malformedAnswer(code, transfer, response.effectiveUrl)
                                 : transfer.malformed;
        if (!response.malformed.empty())
            response.error = "The server's answer was malformed: " + response.malformed + ".";
        return;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        redirectUrl = location;
    }
}

// Starts the answer afresh for the next hop of a redirect.
bool restart(Transfer& transfer) {
    Response& response = *transfer.response;
    response.status = 0;
    response.body.clear();
    response.headers.clear();
    transfer.headDelivered = false;
    transfer.interimAnswers = 0;
    transfer.bodyStarted = false;
    transfer.bodyBytes = 0;
    if (transfer.file) {
        std::rewind(transfer.file);
        if (::ftruncate(::fileno(transfer.file), 0) != 0) {
            response.error = "cannot write the downloaded file";
            return false;
        }
    }
    return true;
}

Response run(const Request& request, Transfer& transfer) {
    globalInit();
    Response& response = *transfer.response;
    const bool keepingMethodOnly = request.followRedirects && keepsItsBody(request);
    Request hop = request;
    for (long redirects = 0;; ++redirects) {
        std::string redirectUrl;
        runOnce(hop, transfer, redirectUrl);
        // Only 307 and 308 repeat the request as it was, method and body included.
        const bool keepsMethod = response.status == 307 || response.status == 308;
        if (!keepingMethodOnly || !response.completed() || !keepsMethod || redirectUrl.empty())
            return response;
        if (redirects == kMaxRedirects) {
            response.errorCode = CURLE_TOO_MANY_REDIRECTS;
            response.error = curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
            return response;
        }
        if (!restart(transfer))
            return response;
        hop.url = redirectUrl;
    }
}

}  // namespace

void takeHeaderLine(std::string_view line, std::map<std::string, std::string>& headers) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // A new status line (after a redirect) starts a new header set.
        if (line.substr(0, 5) == "HTTP/")
            headers.clear();
        return;
    }
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r\n");
    headers[name] =
        first == std::string_view::npos ? "" : std::string(value.substr(first, last - first + 1));
}

Response perform(const Request& request) {
    Response response;
    Transfer transfer{&response};
    return run(request, transfer);
}

Response receive(const Request& request, Receiver& receiver) {
    Response response;
    Transfer transfer{&response};
    transfer.receiver = &receiver;
    transfer.progress = receiver.progress;
    run(request, transfer);
    return response;
}

Response download(const Request& request, const std::string& path, Progress progress) {
    Response response;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        response.error = "cannot create " + path;
        return response;
    }
    Transfer transfer{&response, file, std::move(progress)};
    run(request, transfer);
    bool closed = std::fclose(file) == 0;
    if (!closed && response.error.empty())
        response.error = "cannot write the downloaded file";
    if (!response.ok())
        std::remove(path.c_str());
    return response;
}

std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 0xF]);
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out.push_back('&');
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

bool isHttpUrl(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

}  // namespace platform::http
