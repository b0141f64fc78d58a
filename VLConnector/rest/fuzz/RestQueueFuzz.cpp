// A file of the REST client's on-disk queue, taken up by an upload pass as after a reachability
// report: read, parsed, posted to a backend (a local server that takes everything) and removed.
//
// Input: the record's class (the queue folder's name) up to the first line break, then the
// file. A class that cannot be a folder name (empty, ".", "..", with "/" or a zero byte) is
// replaced by "SpindownResults": such a folder cannot be in the queue.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/rest/VLPFClient.h"
#include "platform/fuzzing/FuzzInput.h"
#include "platform/fuzzing/ScratchFiles.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"

using platform::http::testing::LocalHttpServer;
using platform::http::testing::Reply;

namespace {

struct NoReachability : VLPFReachability {
    void setReachableBlock(std::function<void()>) override {}
    bool startNotifier() override { return true; }
};

struct Backend {
    platform::ManualRuntime runtime;
    VLSilentDebugLogger quiet;
    LocalHttpServer server{[](const platform::http::testing::ReceivedRequest&) {
        return Reply{201, "{\"objectId\":\"x\"}", {{"Content-Type", "application/json"}}};
    }};
    std::shared_ptr<VLPFClient> client;

    Backend() {
        VLDebugLogger::setDelegate(&quiet);
        VLPFClient::Configuration configuration;
        std::string url = server.url("/");
        configuration.baseURL = url.substr(0, url.size() - 1);
        configuration.applicationSupportDirectory = platform::fuzzing::scratchFolder();
        configuration.reachability = [](const std::string&) {
            return std::make_shared<NoReachability>();
        };
        client = VLPFClient::initWithApplicationID("fuzz", "key", configuration);
        runtime.runUntilIdle();
    }
};

bool isFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Backend backend;
    platform::fuzzing::FuzzInput input(data, size);
    std::string className = input.textUntil('\n');
    if (!isFolderName(className))
        className = "SpindownResults";
    platform::fuzzing::clearScratchFolder();
    platform::fuzzing::writeScratchFile("VLParse/fuzz/" + className + "/queued.json", input.rest());
    backend.client->queuedObjectCount();
    backend.client->uploadQueuedObjectsOnDisk();
    backend.runtime.runUntilIdle();
    return 0;
}
