#pragma once
// The process-wide client of the hosted-object REST backend: creates records (POST of their
// JSON), reads them back with a query (GET with a JSON condition), and keeps every saved record
// in an on-disk queue of JSON files until the backend has it: the file is written before the
// first POST and uploaded again whenever the backend's host becomes reachable.
//
// No backend address is built in: until one is set (kVLRESTBackendURLKey or the client's
// configuration) every POST fails without contacting anything and saved records stay queued.
// Contexts: the request queue (POSTs and queries, one at a time), the process queue (upload
// passes, one at a time), the reachability monitor's queue, and the main thread (completions
// and listener calls).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/core/VLURLError.h"
#include "VLConnector/rest/VLPFObject.h"
#include "platform/http/HttpClient.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

// User-defaults key of the backend's base address (scheme and host); "/1" is appended.
inline constexpr const char* kVLRESTBackendURLKey = "VLConnector.restBackendURL";
inline constexpr const char* kVLRESTURLErrorDomain = kVLURLErrorDomain;
inline constexpr int64_t kVLRESTErrorNotConnectedToInternet = kVLURLErrorNotConnectedToInternet;
// An answer arrived, but not a 2xx one.
inline constexpr int64_t kVLRESTErrorBadServerResponse = -1011;

class VLPFClient;

class VLPFClientListener {
  public:
    virtual ~VLPFClientListener() = default;
    virtual void clientDidAddObjectToQueue(VLPFClient& client, const VLPFObject& object,
                                           const std::optional<VLError>& error) = 0;
    virtual void clientDidRemoveObjectFromQueue(VLPFClient& client, const VLPFObject& object) = 0;
    virtual void clientDidPOSTObject(VLPFClient& client, const VLPFObject& object,
                                     const std::optional<platform::http::Response>& response,
                                     const std::optional<VLError>& error) = 0;
};

// Watches whether a host can be reached; calls the reachable block on a queue of its own each
// time it finds the host reachable.
class VLPFReachability {
  public:
    virtual ~VLPFReachability() = default;
    virtual void setReachableBlock(std::function<void()> block) = 0;
    virtual bool startNotifier() = 0;
};

class VLPFClient : public std::enable_shared_from_this<VLPFClient> {
  public:
    using Response = platform::http::Response;
    using ReachabilityFactory =
        std::function<std::shared_ptr<VLPFReachability>(const std::string& host)>;

    struct Configuration {
        // Scheme and host of the backend; empty: the user-defaults key, else none.
        std::optional<std::string> baseURL;
        // Where the queue lives; empty: this system's data folder ($XDG_DATA_HOME/sensorweave,
        // ~/.local/share/sensorweave by default), where a queue that earlier versions left
        // under ~/Library/Application Support moves at start.
        std::optional<std::string> applicationSupportDirectory;
        // Empty: the platform's network reachability of the backend's host.
        ReachabilityFactory reachability;
    };

    static constexpr const char* kApplicationID = "Qm7vTn2RkW9pLs4HxZc8YjB3dGf6NaE1uKoV5tMr";
    static constexpr const char* kRESTAPIKey = "Hs3kWq8ZpL1mXv6TbN0cRy4JdG7fUa2EoK9tVi5P";

    // The one client, created on the first call (exactly once) with the built-in id and key
    // and the configuration set before.
    static std::shared_ptr<VLPFClient> sharedClient();
    static void setSharedConfiguration(Configuration configuration);
    static std::shared_ptr<VLPFClient> initWithApplicationID(const std::string& applicationID,
                                                             const std::string& restAPIKey,
                                                             Configuration configuration = {});
    ~VLPFClient();

    void addListener(const std::shared_ptr<VLPFClientListener>& listener);
    void removeListener(const std::shared_ptr<VLPFClientListener>& listener);

    // Synchronous POST: the answer when one arrived, none otherwise. Only a 2xx answer
    // delivers the record; for any other the error is set (kVLRESTErrorBadServerResponse).
    // Answers are read within the transport's bound (platform::http::Request::maxBodyBytes):
    // a query whose answer passes it fails; a POST's status stands, its body cut there.
    std::optional<Response> POSTObject(const VLPFObject& object, VLError* error);
    void POSTObject(
        const VLPFObject& object,
        std::function<void(const std::optional<Response>&, const std::optional<VLError>&)>
            completion);
    // Writes the record to its queue file, then POSTs it; the file goes once a 2xx answer came,
    // and otherwise waits for the next upload pass. Nothing saved is lost to the program ending
    // or being killed while the POST is on its way (the next run sends it: at least once).
    void saveObjectEventually(const VLPFObject& object);
    // The completion gets the results, or none and an error when the query failed.
    void executeQuery(const VLPFQuery& query,
                      std::function<void(const std::optional<nlohmann::json>& results,
                                         const std::optional<VLError>& error)>
                          completion);

    // Writes the record into the on-disk queue. A record that cannot be written (an unwritable
    // folder, a full disk) stays in memory and is tried again, both its POST and its write, until
    // it is sent or stored.
    void queueObjectOnDisk(const VLPFObject& object);
    // Visits the queued files in the order their records were saved: files an earlier version
    // named at random first (oldest first), then the others.
    void enumerateQueuedObjectsUsingBlock(
        const std::function<void(const std::string& className, const std::string& path,
                                 bool& stop)>& handler);
    int64_t queuedObjectCount();
    // Records that could be neither sent nor written to the queue, waiting in memory.
    size_t unstoredObjectCount();
    // One upload pass on the calling thread. A file whose record is being sent already (by its
    // save, or by another pass, of this client or another one over the same folder) is skipped.
    void uploadQueuedObjectsOnDisk();
    void checkQueueObjectsOnDiskAsync();

    static std::string urlencodeString(const std::string& text);

    const std::string& applicationID() const { return applicationID_; }
    const std::string& RESTAPIKey() const { return restAPIKey_; }
    std::string dataPath() const;
    void adoptEarlierQueue() const;
    // Removes the "<name>.json.tmp" files that a run killed while writing left behind (a write
    // another run is making still is left alone). The client does so when it is made.
    void clearUnfinishedWrites() const;
    std::string dataPathForClassName(const std::string& className) const;
    // A new queue file for the record: "<save order>-<UUID>.json", the order part 20 decimal
    // digits that grow with every record saved, so that the names sort in the order of saving.
    std::string tempFilenameForObject(const VLPFObject& object) const;
    // "<base>/1", or none without a configured backend.
    std::optional<std::string> baseAddress() const;
    std::shared_ptr<VLPFReachability> reachability() const { return reachability_; }

  private:
    VLPFClient(std::string applicationID, std::string restAPIKey, Configuration configuration);
    void start();
    struct PostOutcome {
        std::optional<Response> response;
        std::optional<VLError> error;  // none: the backend stored the record
    };
    PostOutcome post(const VLPFObject& object);
    std::vector<std::shared_ptr<VLPFClientListener>> listenersCopy();
    void dispatchDidAddObjectToQueue(const VLPFObject& object, const std::optional<VLError>& error);
    void dispatchDidRemoveObjectFromQueue(const VLPFObject& object);
    void dispathcDidPOSTObject(const VLPFObject& object, const std::optional<Response>& response,
                               const std::optional<VLError>& error);
    std::vector<std::pair<std::string, std::string>> authHeaders() const;

    // A record not yet stored, with the place in the save order it was given when saved.
    struct Unstored {
        uint64_t order = 0;
        VLPFObject object;
    };
    uint64_t nextSaveOrder() const;
    std::string queueFilePath(const std::string& className, uint64_t order) const;
    void queueObjectOnDisk(const VLPFObject& object, uint64_t order);
    // Why the record can never be queued (its class name names no folder, it has no JSON).
    static std::optional<VLError> unqueueableReason(const VLPFObject& object);
    // A queue file is sent by one POST at a time, across clients and programs: the POST that
    // sends it holds it.
    class SendingClaim;
    // Writes the queue file; the error when it could not. With `claim`, the file is held from
    // the moment it has its name on, and `claim` gets the hold.
    std::optional<VLError> writeQueueFile(const VLPFObject& object, const std::string& path,
                                          std::shared_ptr<SendingClaim>* claim = nullptr);
    // Sends one queue file; false when the pass is to stop (no network).
    bool uploadQueuedFile(const std::string& className, const std::string& path);
    void keepUnstored(Unstored record, const VLError& error);
    void scheduleUnstoredRetry(platform::Duration delay);
    void retryUnstored();

    std::string applicationID_;
    std::string restAPIKey_;
    Configuration configuration_;
    std::shared_ptr<platform::DispatchQueue> requestQueue_;
    std::shared_ptr<platform::DispatchQueue> processQueue_;
    std::shared_ptr<VLPFReachability> reachability_;
    std::mutex listenersMutex_;
    std::vector<std::weak_ptr<VLPFClientListener>> listeners_;

    mutable std::mutex queueMutex_;
    mutable bool saveOrderLoaded_ = false;
    mutable uint64_t lastSaveOrder_ = 0;
    std::vector<Unstored> unstored_;  // in save order
    bool unstoredLogged_ = false;     // the write failure is logged once until all is stored
    bool retryPending_ = false;
    platform::Cancellable retry_;
    platform::Duration retryDelay_{};
};

// For the hardware connector's start-up hook: creates the shared client.
void VLCreateSharedRESTClient();
