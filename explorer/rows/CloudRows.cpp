// The cloud client: records posted to the hosted-object backend (at once, or saved to its queue on
// disk until the backend has them), the queue's files visited, and queries read back. The
// backend is a small HTTP server of the session's own that stores what it is sent, and that the
// world turns to refusing (with a status of its own) or to answering with a body that is no JSON.
//
// What is held against the library: a record told delivered is one the backend answered with a
// 2xx for exactly that record, and a record told not delivered is one it did not; the status told
// is the backend's; a query's results are exactly the stored records that match the query asked,
// reached the backend as asked, and none are told when the backend answered otherwise; the queue
// holds every record saved that the backend has not yet stored, each in its class's folder, in
// the order they were saved, and nothing else.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "VLConnector/rest/VLPFClient.h"
#include "explorer/Session.h"
#include "explorer/Stage.h"
#include "platform/http/testing/LocalHttpServer.h"

namespace explorer {
namespace cloudrows {
namespace {

using nlohmann::json;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

constexpr const char* kDevice = "cloudBackend";
constexpr const char* kMarker = "explorerRecord";  // each record's own number
const char* const kClasses[] = {"Things", "SpindownResults", "VELDRCalibrations"};

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

bool matches(const json& record, const std::optional<json>& where) {
    if (!where)
        return true;
    if (!where->is_object())
        return false;
    for (const auto& [key, value] : where->items())
        if (!record.contains(key) || record[key] != value)
            return false;
    return true;
}

std::set<int64_t> markersOf(const json& records) {
    std::set<int64_t> markers;
    if (records.is_array())
        for (const auto& r : records)
            if (r.is_object() && r.contains(kMarker) && r[kMarker].is_number_integer())
                markers.insert(r[kMarker].get<int64_t>());
    return markers;
}

std::string listed(const std::set<int64_t>& markers) {
    std::string text = "{";
    for (auto m : markers) {
        if (text.size() > 1)
            text += ' ';
        text += std::to_string(m);
    }
    text += '}';
    return text;
}

// The backend: stores what it is sent, as the world has it answer.
class Backend {
  public:
    enum class Way { Stores, Refuses, AnswersNoJson };
    struct Post {
        std::string className;
        json body;  // null: no JSON
        int status = 0;
    };
    struct Query {
        std::string className;
        std::optional<json> where;
        bool whereReadable = true;
        int status = 0;
        std::optional<json> results;  // sent with a 200 of JSON
    };

    Reply handle(const ReceivedRequest& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string prefix = "/1/classes/";
        if (r.target.rfind(prefix, 0) != 0)
            return {404, R"({"error":"no such route"})"};
        const auto rest = r.target.substr(prefix.size());
        const auto question = rest.find('?');
        const auto className = rest.substr(0, question);
        const auto header = [&r](const char* name) {
            auto it = r.headers.find(name);
            return it == r.headers.end() ? std::string() : it->second;
        };
        const bool authorised = header("x-parse-application-id") == VLPFClient::kApplicationID &&
                                header("x-parse-rest-api-key") == VLPFClient::kRESTAPIKey;
        if (r.method == "POST") {
            Post post{className, json::parse(r.body, nullptr, false), 0};
            if (post.body.is_discarded())
                post.body = nullptr;
            Reply reply;
            if (!authorised) {
                reply = {401, R"({"error":"unauthorized"})"};
            } else if (way_ == Way::Refuses) {
                reply = {refusal_, R"({"error":"refused"})"};
            } else if (!post.body.is_object()) {
                reply = {400, R"({"error":"invalid JSON"})"};
            } else {
                stored_[className].push_back(post.body);
                reply = {201, way_ == Way::AnswersNoJson
                                  ? std::string("<html>created</html>")
                                  : R"({"objectId":"x)" + std::to_string(++objects_) +
                                        R"(","createdAt":"2026-01-01T00:00:00.000Z"})"};
            }
            post.status = reply.status;
            posts_.push_back(std::move(post));
            return reply;
        }
        Query query{className, std::nullopt, true, 0, std::nullopt};
        if (question != std::string::npos) {
            const auto parameters = rest.substr(question + 1);
            const std::string key = "where=";
            if (parameters.rfind(key, 0) == 0) {
                auto where = json::parse(percentDecoded(parameters.substr(key.size())), nullptr, false);
                query.whereReadable = !where.is_discarded();
                if (query.whereReadable)
                    query.where = where;
            } else {
                query.whereReadable = false;
            }
        }
        Reply reply;
        if (!authorised) {
            reply = {401, R"({"error":"unauthorized"})"};
        } else if (way_ == Way::Refuses) {
            reply = {refusal_, R"({"error":"refused"})"};
        } else if (!query.whereReadable) {
            reply = {400, R"({"error":"invalid where"})"};
        } else if (way_ == Way::AnswersNoJson) {
            reply = {200, "<html>results</html>"};
        } else {
            json results = json::array();
            for (const auto& record : stored_[className])
                if (matches(record, query.where))
                    results.push_back(record);
            query.results = results;
            reply = {200, json{{"results", results}}.dump()};
        }
        query.status = reply.status;
        queries_.push_back(std::move(query));
        return reply;
    }

    void setWay(Way way, int refusal) {
        std::lock_guard<std::mutex> lock(mutex_);
        way_ = way;
        refusal_ = refusal;
    }
    // The POSTs of the record numbered `marker`, in order.
    std::vector<Post> postsOf(int64_t marker) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Post> found;
        for (const auto& p : posts_)
            if (p.body.is_object() && p.body.contains(kMarker) && p.body[kMarker] == marker)
                found.push_back(p);
        return found;
    }
    bool stored(int64_t marker) const {
        for (const auto& p : postsOf(marker))
            if (p.status / 100 == 2)
                return true;
        return false;
    }
    // The records of the class that match, as stored now.
    json storedMatching(const std::string& className, const std::optional<json>& where) const {
        std::lock_guard<std::mutex> lock(mutex_);
        json results = json::array();
        auto it = stored_.find(className);
        if (it != stored_.end())
            for (const auto& record : it->second)
                if (matches(record, where))
                    results.push_back(record);
        return results;
    }
    size_t queriesReceived() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_.size();
    }
    std::optional<Query> query(size_t index) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= queries_.size())
            return std::nullopt;
        return queries_[index];
    }

  private:
    mutable std::mutex mutex_;
    Way way_ = Way::Stores;
    int refusal_ = 500;
    uint64_t objects_ = 0;
    std::map<std::string, std::vector<json>> stored_;
    std::vector<Post> posts_;
    std::vector<Query> queries_;
};

// The host is reachable when the world says so: the client's upload pass starts then.
class Reachability : public VLPFReachability {
  public:
    void setReachableBlock(std::function<void()> block) override {
        std::lock_guard<std::mutex> lock(mutex_);
        block_ = std::move(block);
    }
    bool startNotifier() override { return true; }
    void reachable() {
        std::function<void()> block;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            block = block_;
        }
        if (block)
            block();
    }

  private:
    std::mutex mutex_;
    std::function<void()> block_;
};

class CloudStage : public Stage {
  public:
    ~CloudStage() override {
        client_.reset();
        server_.reset();
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    void build(Session& s) override {
        session_ = &s;
        server_ = std::make_unique<LocalHttpServer>(
            [backend = backend_](const ReceivedRequest& r) { return backend->handle(r); });
        static std::atomic<uint64_t> count{0};
        const char* home = std::getenv("HOME");
        folder_ = (std::filesystem::path(home ? home : "/tmp") /
                   ("explorer-cloud-" + std::to_string(getpid()) + "-" + std::to_string(++count)))
                      .string();
        VLPFClient::Configuration configuration;
        auto base = server_->url("");
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        configuration.baseURL = base;
        configuration.applicationSupportDirectory = folder_;
        configuration.reachability = [reachability = reachability_](const std::string&) {
            return reachability;
        };
        client_ = VLPFClient::initWithApplicationID(VLPFClient::kApplicationID,
                                                    VLPFClient::kRESTAPIKey, configuration);
        s.ledger().linkUp(kDevice);
    }

    std::vector<std::string> families() const override { return {"cloud"}; }

    void finish(Session& s) override { checkQueue(s, "at the end"); }

    // ---- for the rows ----

    // A record of its own number, of a class drawn, with fields drawn (text that JSON has to
    // escape among them).
    VLPFObject drawRecord(Draw& d) {
        const int64_t marker = ++markers_;
        json data = {{kMarker, marker}};
        static const char* const texts[] = {"plain", "quote \" and \\ backslash", "naïve café",
                                            "line\nbreak", ""};
        if (d.chance(0.7))
            data["text"] = texts[d.below(std::size(texts))];
        if (d.chance(0.5))
            data["value"] = d.chance(0.5) ? json(d.between(-100000, 100000)) : json(d.below(1000) / 8.0);
        if (d.chance(0.2))
            data["nested"] = {{"a", json::array({1, 2, 3})}, {"b", nullptr}};
        return VLPFObject::objectWithClassName(kClasses[d.below(std::size(kClasses))], data);
    }
    static int64_t markerOf(const VLPFObject& o) { return o.data()[kMarker].get<int64_t>(); }

    // What the application was told of a POST of `object`, held to what the backend answered.
    void judgePost(Ledger::Token token, const VLPFObject& object,
                   const std::optional<VLPFClient::Response>& response,
                   const std::optional<VLError>& error) {
        auto& ledger = session_->ledger();
        const auto posts = backend_->postsOf(markerOf(object));
        const bool told = !error;
        if (!ledger.answered(token, told ? Outcome::Success : Outcome::Failure,
                             error ? error->text : "delivered"))
            return;
        if (posts.size() > 1) {
            ledger.wrongAnswer(token, "the record was posted " + std::to_string(posts.size()) +
                                          " times for one request");
            return;
        }
        const auto* post = posts.empty() ? nullptr : &posts.back();
        if (post && (post->className != object.className() || post->body != object.data())) {
            ledger.wrongAnswer(token, "the backend received " + post->body.dump() + " as " +
                                          post->className + ", the record is " +
                                          object.data().dump() + " of " + object.className());
            return;
        }
        const bool stored = post && post->status / 100 == 2;
        if (told != stored) {
            ledger.wrongAnswer(token, std::string(told ? "told delivered" : "told not delivered") +
                                          ", the backend " +
                                          (post ? "answered " + std::to_string(post->status)
                                                : std::string("never received it")));
            return;
        }
        if (post && !response) {
            ledger.wrongAnswer(token, "the backend answered " + std::to_string(post->status) +
                                          ", the application was told no answer");
            return;
        }
        if (response && (!post || response->status != post->status)) {
            ledger.wrongAnswer(token, "told status " + std::to_string(response->status) +
                                          ", the backend answered " +
                                          (post ? std::to_string(post->status) : "nothing"));
            return;
        }
        if (post && !stored && error->code != kVLRESTErrorBadServerResponse)
            ledger.wrongAnswer(token, "a status " + std::to_string(post->status) +
                                          " told with error " + std::to_string(error->code));
    }

    void post(Session& s, uint64_t arg) {
        Draw d(arg);
        const auto object = drawRecord(d);
        if (d.chance(0.5)) {
            const auto token = s.ledger().asked("cloud.post", kDevice, true, std::chrono::seconds(30));
            VLError error;
            auto response = client_->POSTObject(object, &error);
            judgePost(token, object, response,
                      error == VLError{} ? std::nullopt : std::optional<VLError>(error));
            return;
        }
        const auto token = s.ledger().asked("cloud.post:completion", kDevice, true, std::chrono::seconds(30));
        client_->POSTObject(object, [this, token, object](const std::optional<VLPFClient::Response>& response,
                                                         const std::optional<VLError>& error) {
            judgePost(token, object, response, error);
        });
    }

    void save(Session&, uint64_t arg) {
        Draw d(arg);
        const auto object = drawRecord(d);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            saved_.push_back({markerOf(object), object.className()});
        }
        client_->saveObjectEventually(object);
    }

    // The queue visited: every record saved and not yet stored by the backend, in its class's
    // folder, in the order saved, and nothing else (a record stored may still be visited while
    // its POST's end has not removed its file).
    void checkQueue(Session& s, const std::string& when, std::optional<Ledger::Token> token = {}) {
        if (!client_)
            return;
        std::vector<std::pair<int64_t, std::string>> visited;
        std::string problem;
        client_->enumerateQueuedObjectsUsingBlock(
            [&](const std::string& className, const std::string& path, bool&) {
                std::ifstream in(path, std::ios::binary);
                auto record = json::parse(in, nullptr, false);
                if (record.is_discarded() || !record.is_object() || !record.contains(kMarker)) {
                    problem = "a queue file " + path + " holds no record saved";
                    return;
                }
                visited.emplace_back(record[kMarker].get<int64_t>(), className);
            });
        std::vector<std::pair<int64_t, std::string>> saved;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            saved = saved_;
        }
        std::vector<std::pair<int64_t, std::string>> due;  // saved, not stored
        for (const auto& record : saved) {
            const bool there = std::find(visited.begin(), visited.end(), record) != visited.end();
            if (!backend_->stored(record.first) || there)
                due.push_back(record);
        }
        if (problem.empty())
            for (const auto& v : visited)
                if (std::find(saved.begin(), saved.end(), v) == saved.end())
                    problem = "record " + std::to_string(v.first) + " visited as " + v.second +
                              ", which no save put there";
        if (problem.empty() && visited != due) {
            std::set<int64_t> seen, owed;
            for (const auto& v : visited)
                seen.insert(v.first);
            for (const auto& v : due)
                owed.insert(v.first);
            problem = "the queue visited holds " + listed(seen) + (seen == owed ? " out of order" : "") +
                      ", the records saved and not stored by the backend are " + listed(owed);
        }
        if (problem.empty())
            return;
        if (token)
            s.ledger().wrongAnswer(*token, problem + " (" + when + ")");
        else
            s.ledger().breach(rule::kWrongAnswer, "cloud.queue", problem + " (" + when + ")");
    }

    void queue(Session& s) {
        // The queue is read as the main thread leaves it between steps: from a second thread a
        // POST under way may take a file away in the middle of the visit.
        if (s.onSecondThreadNow())
            return;
        const auto token = s.ledger().asked("cloud.queue", kDevice, true, {});
        s.ledger().answered(token, Outcome::Value, "the queue's files visited");
        checkQueue(s, "visited", token);
    }

    void query(Session& s, uint64_t arg) {
        Draw d(arg);
        VLPFQuery query;
        query.className = kClasses[d.below(std::size(kClasses))];
        switch (d.below(4)) {
            case 0: break;
            case 1: query.whereParameters = json{{kMarker, 1 + static_cast<int64_t>(d.below(static_cast<size_t>(std::max<int64_t>(1, markers_.load()))))}}; break;
            case 2: query.whereParameters = json{{"text", "quote \" and \\ backslash"}}; break;
            default: query.whereParameters = json{{kMarker, -1}}; break;
        }
        const auto token = s.ledger().asked("cloud.query", kDevice, true, std::chrono::seconds(30));
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t index = queriesAsked_++;
        client_->executeQuery(query, [this, token, query, index](const std::optional<json>& results,
                                                                  const std::optional<VLError>& error) {
            auto& ledger = session_->ledger();
            if (!ledger.answered(token, results ? Outcome::Success : Outcome::Failure,
                                 error ? error->text : "results"))
                return;
            if (results && error) {
                ledger.wrongAnswer(token, "told both results and an error");
                return;
            }
            const auto received = backend_->query(index);
            if (!received) {
                if (results)
                    ledger.wrongAnswer(token, "told results of a query the backend never received");
                return;
            }
            if (received->className != query.className || received->where != query.whereParameters) {
                ledger.wrongAnswer(token, "asked of " + query.className + " where " +
                                              (query.whereParameters ? query.whereParameters->dump() : "-") +
                                              ", the backend received " + received->className + " where " +
                                              (received->where ? received->where->dump()
                                                               : received->whereReadable ? "-" : "(unreadable)"));
                return;
            }
            if (!received->results) {
                if (results)
                    ledger.wrongAnswer(token, "told results; the backend answered " +
                                                  std::to_string(received->status) + " with none");
                return;
            }
            if (!results) {
                ledger.wrongAnswer(token, "told no results; the backend answered " +
                                              listed(markersOf(*received->results)));
                return;
            }
            if (*results != *received->results)
                ledger.wrongAnswer(token, "told " + listed(markersOf(*results)) + ", the backend answered " +
                                              listed(markersOf(*received->results)));
        });
    }

    void setBackend(Session&, uint64_t arg) {
        Draw d(arg);
        static const int refusals[] = {400, 401, 404, 409, 500, 503};
        switch (d.below(4)) {
            case 0:
            case 1:
                backend_->setWay(Backend::Way::Stores, 0);
                reachability_->reachable();
                break;
            case 2: backend_->setWay(Backend::Way::Refuses, refusals[d.below(std::size(refusals))]); break;
            default: backend_->setWay(Backend::Way::AnswersNoJson, 0); break;
        }
    }

  private:
    Session* session_ = nullptr;
    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
    std::shared_ptr<Reachability> reachability_ = std::make_shared<Reachability>();
    std::unique_ptr<LocalHttpServer> server_;
    std::shared_ptr<VLPFClient> client_;
    std::string folder_;
    std::atomic<int64_t> markers_{0};
    std::mutex mutex_;
    size_t queriesAsked_ = 0;  // under mutex_, in the order the client queues them
    std::vector<std::pair<int64_t, std::string>> saved_;  // number, class; in the order saved
};

CloudStage& stageOf(Session& s) {
    return s.stage<CloudStage>();
}

}  // namespace
}  // namespace cloudrows

void addCloudRows(Tables& tables) {
    using cloudrows::CloudStage;
    using cloudrows::stageOf;
    tables.stages.push_back([] { return std::make_unique<CloudStage>(); });
    tables.rows.push_back({"cloud.post", [](Session& s, uint64_t arg) { stageOf(s).post(s, arg); },
                           {"VLPFClient::POSTObject"}});
    tables.rows.push_back({"cloud.save", [](Session& s, uint64_t arg) { stageOf(s).save(s, arg); }, {}});
    tables.rows.push_back({"cloud.queue", [](Session& s, uint64_t) { stageOf(s).queue(s); },
                           {"VLPFClient::enumerateQueuedObjectsUsingBlock"}});
    tables.rows.push_back({"cloud.query", [](Session& s, uint64_t arg) { stageOf(s).query(s, arg); },
                           {"VLPFClient::executeQuery"}});
    // The backend stores what it is sent (and is then reachable again), refuses with a status of
    // its own, or answers with a body that is no JSON.
    tables.events.push_back({"cloud.backend",
                             [](Session& s, uint64_t arg) { stageOf(s).setBackend(s, arg); },
                             {area::kBle}});
}

}  // namespace explorer
