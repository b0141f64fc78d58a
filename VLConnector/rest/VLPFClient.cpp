#include "VLConnector/rest/VLPFClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLURLError.h"
#include "VLConnector/core/VLUUIDFormat.h"
#include "VLConnector/rest/VLPFNetworkReachability.h"
#include "platform/plist/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

VLPFClient::Configuration& sharedConfiguration() {
    static VLPFClient::Configuration c;
    return c;
}

// An answer that arrived but is not a 2xx: the record was not stored.
VLError statusError(long status) {
    return VLError{kVLRESTURLErrorDomain, kVLRESTErrorBadServerResponse,
                   "The backend answered with HTTP status " + std::to_string(status) + "."};
}

VLError noBackendError() {
    return VLError{kVLRESTURLErrorDomain, -1, "No REST backend address is configured."};
}

// Makes a rename in the directory durable; a failure leaves the file in place all the same.
void syncDirectory(const fs::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The write in progress of a queue file: "<file>.tmp", locked by its writer until it has its
// own name, so that the clean-up at start tells a write that a kill cut short (nobody holds
// the lock) from one another run is making right now.
constexpr const char* kUnfinishedSuffix = ".json.tmp";

// Writes the whole text to `path` through "<path>.tmp" and has it on the disk before
// answering: a queued record must survive a crash or power loss right after it was queued,
// and nobody ever reads half a record. The error text when it could not. With `locked`, the
// file stays locked (flock) from before it has its name on, and `locked` gets the descriptor
// that holds the lock.
std::optional<std::string> writeAtomically(const std::string& path, const std::string& text,
                                           int* locked = nullptr) {
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::flock(fd, LOCK_EX);
    std::optional<std::string> error;
    size_t done = 0;
    while (!error && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? std::strerror(errno) : "nothing written";
        else
            done += static_cast<size_t>(n);
    }
    if (!error && ::fsync(fd) != 0)
        error = std::strerror(errno);
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = std::strerror(errno);
    if (error)
        ::unlink(temp.c_str());
    if (!error)
        syncDirectory(fs::path(path).parent_path());
    if (locked && !error) {
        *locked = fd;
        return error;
    }
    // Only now: the lock guards the temporary name until the file has its own.
    if (::close(fd) != 0 && !error)
        error = std::strerror(errno);
    return error;
}

// Removes a write that a killed run left unfinished; one whose writer still lives is left.
void removeUnfinishedWrite(const fs::path& temp) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(temp.c_str());
    ::close(fd);
}

bool isUnfinishedWrite(const fs::path& file) {
    const std::string name = file.filename().string();
    const size_t suffix = std::char_traits<char>::length(kUnfinishedSuffix);
    return name.size() > suffix &&
           name.compare(name.size() - suffix, suffix, kUnfinishedSuffix) == 0;
}

}  // namespace

// A queue file held by the one POST that carries its record: an exclusive lock (flock) on the
// file, which every client, in this program or another, takes before it sends a queue file.
// The hold ends with this object, or with the program however it ends.
class VLPFClient::SendingClaim {
  public:
    explicit SendingClaim(int fd) : fd_(fd) {}
    ~SendingClaim() { ::close(fd_); }
    SendingClaim(const SendingClaim&) = delete;
    SendingClaim& operator=(const SendingClaim&) = delete;

    // The queue file at `path`, unless a POST carries its record already or it is gone.
    static std::shared_ptr<SendingClaim> take(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return nullptr;
        struct stat held {};
        // A lock won once its sender removed the file holds a record the backend has.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || held.st_nlink == 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_shared<SendingClaim>(fd);
    }

  private:
    int fd_;
};

namespace {

// Queue file names: "<20 decimal digits of save order>-<UUID>.json". Earlier versions named the
// files "<UUID>.json" alone; any name ending in ".json" is read.
constexpr size_t kOrderDigits = 20;

// The save order a queue file's name carries; none for a name of an earlier version.
std::optional<uint64_t> saveOrderOf(const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.size() <= kOrderDigits || name[kOrderDigits] != '-')
        return std::nullopt;
    uint64_t order = 0;
    for (size_t i = 0; i < kOrderDigits; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (order > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        order = order * 10 + digit;
    }
    return order;
}

// A record that cannot be written is tried again after this long, then twice as long after each
// failed try, up to the longest wait.
constexpr auto kFirstRetryDelay = std::chrono::seconds(30);
constexpr auto kLongestRetryDelay = std::chrono::minutes(15);

// The host part of "scheme://host[:port]/...".
std::string hostOf(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of(":/?", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// ---- creation ----

std::shared_ptr<VLPFClient> VLPFClient::sharedClient() {
    static std::shared_ptr<VLPFClient> client;
    static std::once_flag once;
    std::call_once(once, [] {
        Configuration configuration;
        {
            std::lock_guard<std::mutex> lock(sharedMutex());
            configuration = sharedConfiguration();
        }
        client = initWithApplicationID(kApplicationID, kRESTAPIKey, std::move(configuration));
    });
    return client;
}

void VLPFClient::setSharedConfiguration(Configuration configuration) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedConfiguration() = std::move(configuration);
}

void VLCreateSharedRESTClient() {
    VLPFClient::sharedClient();
}

VLPFClient::VLPFClient(std::string applicationID, std::string restAPIKey,
                       Configuration configuration)
    : applicationID_(std::move(applicationID)),
      restAPIKey_(std::move(restAPIKey)),
      configuration_(std::move(configuration)),
      requestQueue_(platform::DispatchQueue::create("com.kestivo.vlconnector.rest.request")),
      processQueue_(platform::DispatchQueue::create("com.kestivo.vlconnector.rest.process")) {
    if (!configuration_.baseURL) {
        auto stored = platform::UserDefaults::standard().object(kVLRESTBackendURLKey);
        if (stored.isString() && !stored.asString().empty())
            configuration_.baseURL = stored.asString();
    }
    if (!configuration_.applicationSupportDirectory)
        adoptEarlierQueue();
    clearUnfinishedWrites();
}

VLPFClient::~VLPFClient() {
    retry_.cancel();
}

std::shared_ptr<VLPFClient> VLPFClient::initWithApplicationID(const std::string& applicationID,
                                                              const std::string& restAPIKey,
                                                              Configuration configuration) {
    std::shared_ptr<VLPFClient> client(
        new VLPFClient(applicationID, restAPIKey, std::move(configuration)));
    client->start();
    return client;
}

void VLPFClient::start() {
    auto base = baseAddress();
    if (!base)
        return;
    reachability_ = configuration_.reachability
                        ? configuration_.reachability(hostOf(*base))
                        : VLPFNetworkReachability::reachabilityWithHostname(hostOf(*base));
    if (!reachability_)
        return;
    std::weak_ptr<VLPFClient> weak = weak_from_this();
    reachability_->setReachableBlock([weak] {
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->checkQueueObjectsOnDiskAsync();
                // The records kept in memory need not wait for their next try.
                self->scheduleUnstoredRetry(platform::Duration::zero());
            }
        });
    });
    reachability_->startNotifier();
}

std::optional<std::string> VLPFClient::baseAddress() const {
    if (!configuration_.baseURL || configuration_.baseURL->empty())
        return std::nullopt;
    std::string base = *configuration_.baseURL;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/1";
}

// ---- listeners ----

void VLPFClient::addListener(const std::shared_ptr<VLPFClientListener>& listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.push_back(listener);
}

void VLPFClient::removeListener(const std::shared_ptr<VLPFClientListener>& listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    std::erase_if(listeners_, [&](const auto& w) {
        auto l = w.lock();
        return !l || l == listener;
    });
}

std::vector<std::shared_ptr<VLPFClientListener>> VLPFClient::listenersCopy() {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    std::vector<std::shared_ptr<VLPFClientListener>> out;
    std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
    for (const auto& w : listeners_)
        if (auto l = w.lock())
            out.push_back(l);
    return out;
}

void VLPFClient::dispatchDidAddObjectToQueue(const VLPFObject& object,
                                             const std::optional<VLError>& error) {
    auto self = shared_from_this();
    for (const auto& l : listenersCopy())
        platform::DispatchQueue::main()->async(
            [self, l, object, error] { l->clientDidAddObjectToQueue(*self, object, error); });
}

void VLPFClient::dispatchDidRemoveObjectFromQueue(const VLPFObject& object) {
    auto self = shared_from_this();
    for (const auto& l : listenersCopy())
        platform::DispatchQueue::main()->async(
            [self, l, object] { l->clientDidRemoveObjectFromQueue(*self, object); });
}

void VLPFClient::dispathcDidPOSTObject(const VLPFObject& object,
                                       const std::optional<Response>& response,
                                       const std::optional<VLError>& error) {
    auto self = shared_from_this();
    for (const auto& l : listenersCopy())
        platform::DispatchQueue::main()->async([self, l, object, response, error] {
            l->clientDidPOSTObject(*self, object, response, error);
        });
}

// ---- requests ----

std::vector<std::pair<std::string, std::string>> VLPFClient::authHeaders() const {
    return {{"X-Parse-Application-Id", applicationID_}, {"X-Parse-REST-API-Key", restAPIKey_}};
}

std::optional<VLPFClient::Response> VLPFClient::POSTObject(const VLPFObject& object,
                                                           VLError* errorOut) {
    auto outcome = post(object);
    if (errorOut)
        *errorOut = outcome.error.value_or(VLError{});
    return std::move(outcome.response);
}

VLPFClient::PostOutcome VLPFClient::post(const VLPFObject& object) {
    std::optional<Response> response;
    std::optional<VLError> error;
    auto base = baseAddress();
    auto body = object.JSONData();
    if (!base) {
        error = noBackendError();
    } else if (!body) {
        error = VLError{kVLRESTURLErrorDomain, -1, "The record cannot be written as JSON."};
    } else {
        platform::http::Request request;
        request.method = "POST";
        request.url = *base + "/classes/" + object.className();
        request.headers = authHeaders();
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *body;
        // A POST follows only the redirects that carry the record on (307, 308): the answer to a
        // GET that a 301, 302 or 303 would make of it says nothing of the record.
        auto reply = platform::http::perform(request);
        // Only the status counts, and only a 2xx means the backend stored the record: a body
        // that runs past the transport's bound is cut off there, and the status stands.
        if (reply.tooLarge && reply.status != 0) {
            reply.error.clear();
            reply.errorCode = 0;
        }
        if (!reply.completed()) {
            error = VLURLErrorOfTransfer(reply);
        } else {
            if (!reply.ok())
                error = statusError(reply.status);
            response = std::move(reply);
        }
    }
    dispathcDidPOSTObject(object, response, error);
    return PostOutcome{std::move(response), std::move(error)};
}

void VLPFClient::POSTObject(
    const VLPFObject& object,
    std::function<void(const std::optional<Response>&, const std::optional<VLError>&)> completion) {
    auto self = shared_from_this();
    requestQueue_->async([self, object, completion] {
        auto outcome = self->post(object);
        if (completion)
            platform::DispatchQueue::main()->async(
                [completion, outcome] { completion(outcome.response, outcome.error); });
    });
}

void VLPFClient::saveObjectEventually(const VLPFObject& object) {
    // Its place in the queue is the moment it was saved, not the moment its POST failed.
    const uint64_t order = nextSaveOrder();
    // The record is in its queue file before its POST goes out (a POST may take a minute, and
    // the program may end or be killed meanwhile); the file goes once the backend has it. The
    // file is held for this POST from the moment it has its name: an upload pass, of this
    // client or another, leaves it alone meanwhile.
    std::optional<std::string> file;
    std::shared_ptr<SendingClaim> claim;
    std::optional<VLError> writeError = unqueueableReason(object);
    const bool storable = !writeError;
    if (storable) {
        const std::string path = queueFilePath(object.className(), order);
        writeError = writeQueueFile(object, path, &claim);
        if (!writeError)
            file = path;
    }
    auto self = shared_from_this();
    requestQueue_->async([self, object, order, file, claim, writeError, storable]() mutable {
        auto outcome = self->post(object);
        if (file && !outcome.error) {
            std::error_code ec;
            fs::remove(*file, ec);
        }
        claim.reset();
        if (!outcome.error)
            return;
        // Told on the main thread, after the POST's own report.
        platform::DispatchQueue::main()->async([self, object, order, file, writeError, storable] {
            self->dispatchDidAddObjectToQueue(object, writeError);
            if (!file && storable)
                self->keepUnstored(Unstored{order, object}, *writeError);
        });
    });
}

void VLPFClient::executeQuery(
    const VLPFQuery& query,
    std::function<void(const std::optional<nlohmann::json>&, const std::optional<VLError>&)>
        completion) {
    auto self = shared_from_this();
    requestQueue_->async([self, query, completion] {
        std::optional<nlohmann::json> results;
        std::optional<VLError> error;
        std::string where;
        if (query.whereParameters) {
            try {
                where = "?where=" + urlencodeString(query.whereParameters->dump());
            } catch (const nlohmann::json::exception& e) {
                error = VLError{"NSCocoaErrorDomain", 3840, e.what()};
            }
        }
        auto base = self->baseAddress();
        if (!error && !base)
            error = noBackendError();
        if (!error) {
            platform::http::Request request;
            request.url = *base + "/classes/" + query.className + where;
            request.headers = self->authHeaders();
            auto reply = platform::http::perform(request);
            // A query that did not get its results says so: an empty answer is not "none found".
            if (!reply.completed()) {
                error = VLURLErrorOfTransfer(reply);
            } else if (!reply.ok()) {
                error = statusError(reply.status);
            } else {
                auto json = nlohmann::json::parse(reply.body, nullptr, false);
                if (json.is_discarded())
                    error = VLError{"NSCocoaErrorDomain", 3840, "The reply is not JSON."};
                else if (json.is_object() && json.contains("results") && json["results"].is_array())
                    results = json["results"];
                else
                    error = VLError{"NSCocoaErrorDomain", 3840, "The reply holds no results."};
            }
        }
        if (completion)
            platform::DispatchQueue::main()->async(
                [completion, results, error] { completion(results, error); });
    });
}

std::string VLPFClient::urlencodeString(const std::string& text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// ---- on-disk queue ----

std::string VLPFClient::dataPath() const {
    fs::path support = configuration_.applicationSupportDirectory
                           ? fs::path(*configuration_.applicationSupportDirectory)
                           : fs::path(platform::UserDefaults::dataDirectory());
    return (support / "VLParse" / applicationID_).string();
}

// Earlier versions kept the queue in another desktop's layout, ~/Library/Application Support:
// the records still waiting there move over one file at a time, each deleted there only once
// it is here (the rule every earlier file moves by), so none is lost and none is sent twice.
void VLPFClient::adoptEarlierQueue() const {
    const fs::path earlierRoot =
        fs::path(platform::UserDefaults::libraryDirectory()) / "Application Support" / "VLParse";
    const fs::path earlier = earlierRoot / applicationID_;
    std::error_code ec;
    if (!fs::is_directory(earlier, ec))
        return;
    std::vector<fs::path> files;
    for (auto classes = fs::directory_iterator(earlier, ec); !ec && classes != fs::end(classes);
         classes.increment(ec)) {
        if (!classes->is_directory(ec))
            continue;
        for (auto queued = fs::directory_iterator(classes->path(), ec);
             !ec && queued != fs::end(queued); queued.increment(ec)) {
            // A ".tmp" file is a write that never finished: not a record.
            if (queued->path().extension() == ".json")
                files.push_back(queued->path());
        }
        ec.clear();
    }
    for (const auto& file : files) {
        const fs::path to = fs::path(dataPathForClassName(file.parent_path().filename().string())) /
                            file.filename();
        platform::UserDefaults::moveEarlierFile(file.string(), to.string());
    }
    // The folders go only once nothing is left in them.
    for (auto classes = fs::directory_iterator(earlier, ec); !ec && classes != fs::end(classes);
         classes.increment(ec))
        fs::remove(classes->path(), ec);
    fs::remove(earlier, ec);
    fs::remove(earlierRoot, ec);
}

std::string VLPFClient::dataPathForClassName(const std::string& className) const {
    fs::path dir = fs::path(dataPath()) / className;
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows in the write that follows
    return dir.string();
}

uint64_t VLPFClient::nextSaveOrder() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!saveOrderLoaded_) {
        // Records a run before this one queued go out before this run's, whatever the clock says.
        saveOrderLoaded_ = true;
        std::error_code ec;
        for (auto classes = fs::directory_iterator(dataPath(), ec);
             !ec && classes != fs::end(classes); classes.increment(ec)) {
            std::error_code fileError;
            for (auto file = fs::directory_iterator(classes->path(), fileError);
                 !fileError && file != fs::end(file); file.increment(fileError)) {
                if (auto order = saveOrderOf(file->path()))
                    lastSaveOrder_ = std::max(lastSaveOrder_, *order);
            }
        }
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            platform::Clock::wallNow().time_since_epoch())
                            .count();
    const uint64_t now = micros > 0 ? static_cast<uint64_t>(micros) : 0;
    lastSaveOrder_ = std::max(now, lastSaveOrder_ + 1);
    return lastSaveOrder_;
}

std::string VLPFClient::queueFilePath(const std::string& className, uint64_t order) const {
    char prefix[kOrderDigits + 2];
    std::snprintf(prefix, sizeof prefix, "%020llu-", static_cast<unsigned long long>(order));
    return (fs::path(dataPathForClassName(className)) / (prefix + VLNewUUIDString() + ".json"))
        .string();
}

std::string VLPFClient::tempFilenameForObject(const VLPFObject& object) const {
    return queueFilePath(object.className(), nextSaveOrder());
}

void VLPFClient::queueObjectOnDisk(const VLPFObject& object) {
    queueObjectOnDisk(object, nextSaveOrder());
}

std::optional<VLError> VLPFClient::writeQueueFile(const VLPFObject& object, const std::string& path,
                                                  std::shared_ptr<SendingClaim>* claim) {
    auto body = object.JSONData();
    if (!body)
        return VLError{"NSCocoaErrorDomain", 3840, "The record cannot be written as JSON."};
    int locked = -1;
    if (auto problem = writeAtomically(path, *body, claim ? &locked : nullptr))
        return VLError{"NSCocoaErrorDomain", 642,
                       "The queue file " + path + " could not be written: " + *problem + "."};
    if (claim)
        *claim = std::make_shared<SendingClaim>(locked);
    return std::nullopt;
}

std::optional<VLError> VLPFClient::unqueueableReason(const VLPFObject& object) {
    // A class name that would leave the queue directory is not a class name, and a record
    // without JSON has nothing to store or send: no later try can help either.
    const std::string& name = object.className();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return VLError{"NSCocoaErrorDomain", 4, "The record's class name cannot name a folder."};
    if (!object.JSONData())
        return VLError{"NSCocoaErrorDomain", 3840, "The record cannot be written as JSON."};
    return std::nullopt;
}

void VLPFClient::queueObjectOnDisk(const VLPFObject& object, uint64_t order) {
    if (auto reason = unqueueableReason(object)) {
        dispatchDidAddObjectToQueue(object, reason);
        return;
    }
    auto error = writeQueueFile(object, queueFilePath(object.className(), order));
    dispatchDidAddObjectToQueue(object, error);
    if (error)
        keepUnstored(Unstored{order, object}, *error);
}

void VLPFClient::clearUnfinishedWrites() const {
    std::error_code ec;
    for (auto classes = fs::directory_iterator(dataPath(), ec); !ec && classes != fs::end(classes);
         classes.increment(ec)) {
        std::error_code fileError;
        for (auto file = fs::directory_iterator(classes->path(), fileError);
             !fileError && file != fs::end(file); file.increment(fileError)) {
            if (isUnfinishedWrite(file->path()))
                removeUnfinishedWrite(file->path());
        }
    }
}

size_t VLPFClient::unstoredObjectCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return unstored_.size();
}

void VLPFClient::keepUnstored(Unstored record, const VLError& error) {
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        auto at = std::upper_bound(
            unstored_.begin(), unstored_.end(), record.order,
            [](uint64_t order, const Unstored& other) { return order < other.order; });
        unstored_.insert(at, std::move(record));
        log = !unstoredLogged_;
        unstoredLogged_ = true;
        if (retryDelay_ == platform::Duration::zero())
            retryDelay_ = kFirstRetryDelay;
    }
    if (log)
        VL_DEBUG_LOG(
            "REST queue: %s The record is kept in memory and tried again until it is "
            "sent or stored.",
            error.text.c_str());
    scheduleUnstoredRetry(kFirstRetryDelay);
}

// One try at a time: a try already waiting keeps its time unless this one is sooner.
void VLPFClient::scheduleUnstoredRetry(platform::Duration delay) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (unstored_.empty())
        return;
    if (retryPending_) {
        if (delay != platform::Duration::zero())
            return;
        retry_.cancel();
    }
    retryPending_ = true;
    std::weak_ptr<VLPFClient> weak = weak_from_this();
    auto work = [weak] {
        if (auto self = weak.lock())
            self->retryUnstored();
    };
    // On the request queue, in line with the other POSTs.
    if (delay == platform::Duration::zero()) {
        retry_ = platform::Cancellable();
        requestQueue_->async(work);
    } else {
        retry_ = requestQueue_->asyncAfter(delay, work);
    }
}

void VLPFClient::retryUnstored() {
    std::vector<Unstored> records;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        retryPending_ = false;
        records.swap(unstored_);
    }
    std::vector<Unstored> left;
    bool stored = false;  // whether this try stored or sent anything
    // Once the backend cannot be reached, the other records skip their POST in this try: each
    // would wait for the same time-out.
    bool reachable = true;
    for (auto& record : records) {
        if (reachable) {
            auto outcome = post(record.object);
            if (!outcome.error) {
                stored = true;
                continue;
            }
            reachable = outcome.response.has_value();
        }
        if (!writeQueueFile(record.object,
                            queueFilePath(record.object.className(), record.order))) {
            stored = true;
            dispatchDidAddObjectToQueue(record.object, std::nullopt);
            continue;
        }
        left.push_back(std::move(record));
    }
    platform::Duration next{};
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Records kept while this try ran join the ones left, in save order.
        for (auto& record : left) {
            auto at = std::upper_bound(
                unstored_.begin(), unstored_.end(), record.order,
                [](uint64_t order, const Unstored& other) { return order < other.order; });
            unstored_.insert(at, std::move(record));
        }
        if (unstored_.empty()) {
            unstoredLogged_ = false;
            retryDelay_ = platform::Duration::zero();
            return;
        }
        // A try that got nowhere waits longer before the next one.
        retryDelay_ = stored ? platform::Duration(kFirstRetryDelay)
                             : std::min<platform::Duration>(retryDelay_ * 2, kLongestRetryDelay);
        next = retryDelay_;
    }
    scheduleUnstoredRetry(next);
}

void VLPFClient::enumerateQueuedObjectsUsingBlock(
    const std::function<void(const std::string&, const std::string&, bool&)>& handler) {
    struct Entry {
        bool named = false;  // carries its save order (an earlier version's name does not)
        uint64_t order = 0;
        fs::file_time_type written{};
        std::string className;
        std::string path;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator classes(dataPath(), ec);
    if (ec)
        return;
    for (const auto& classDir : classes) {
        if (!classDir.is_directory(ec))
            continue;
        fs::directory_iterator files(classDir.path(), ec);
        if (ec)
            continue;
        for (const auto& file : files) {
            if (!file.is_regular_file(ec) || file.path().extension() != ".json")
                continue;
            Entry entry;
            entry.className = classDir.path().filename().string();
            entry.path = file.path().string();
            if (auto order = saveOrderOf(file.path())) {
                entry.named = true;
                entry.order = *order;
            } else {
                entry.written = file.last_write_time(ec);
            }
            entries.push_back(std::move(entry));
        }
    }
    // An earlier version's files were all saved before this version's; among them the time of
    // writing is the best order there is.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.named != b.named)
            return !a.named;
        if (a.named)
            return std::tie(a.order, a.path) < std::tie(b.order, b.path);
        return std::tie(a.written, a.path) < std::tie(b.written, b.path);
    });
    bool stop = false;
    for (const auto& entry : entries) {
        handler(entry.className, entry.path, stop);
        if (stop)
            return;
    }
}

int64_t VLPFClient::queuedObjectCount() {
    int64_t count = 0;
    enumerateQueuedObjectsUsingBlock(
        [&](const std::string&, const std::string&, bool&) { ++count; });
    return count;
}

void VLPFClient::uploadQueuedObjectsOnDisk() {
    // Collected first: the pass deletes files as it goes.
    std::vector<std::pair<std::string, std::string>> entries;
    enumerateQueuedObjectsUsingBlock([&](const std::string& className, const std::string& path,
                                         bool&) { entries.emplace_back(className, path); });
    for (const auto& [className, path] : entries) {
        // A file whose record is on its way already (its save's own POST, or another pass, in
        // this program or another) is not sent twice at once; it stays for a later pass if that
        // POST fails.
        auto claim = SendingClaim::take(path);
        if (!claim)
            continue;
        const bool goOn = uploadQueuedFile(className, path);
        claim.reset();
        if (!goOn)
            return;  // the rest waits for the next reachability report
    }
}

bool VLPFClient::uploadQueuedFile(const std::string& className, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    std::stringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return true;  // kept, and tried again in every later pass
    auto object = VLPFObject::objectWithClassName(className, json);
    auto outcome = post(object);
    // The file goes only once the backend has stored its record.
    if (!outcome.error) {
        std::error_code ec;
        fs::remove(path, ec);
        dispatchDidRemoveObjectFromQueue(object);
        return true;
    }
    return !(outcome.error->domain == kVLRESTURLErrorDomain &&
             outcome.error->code == kVLRESTErrorNotConnectedToInternet);
}

void VLPFClient::checkQueueObjectsOnDiskAsync() {
    std::weak_ptr<VLPFClient> weak = weak_from_this();
    processQueue_->async([weak] {
        if (auto self = weak.lock())
            self->uploadQueuedObjectsOnDisk();
    });
}
