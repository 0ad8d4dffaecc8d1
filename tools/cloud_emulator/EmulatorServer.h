// The emulator's inside, shared by its units: the server's state and the handlers' helpers. The
// service's JSON endpoints are answered in ServiceHandlers.cpp, the object store in
// ObjectStoreHandlers.cpp.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud_emulator/CloudEmulator.h"

namespace cloud_emulator {

struct CloudEmulator::Impl {
    explicit Impl(EmulatorOptions givenOptions) : options(std::move(givenOptions)) {}

    EmulatorOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread serverThread;
    int boundPort = 0;
    std::string caPem;

    struct Issued {
        std::string secret;
        std::string token;
    };

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, Fault> faults;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, Issued> issued;  // by access key id
    std::vector<StorageCredentials> issuedInOrder;
    std::map<std::pair<std::string, std::string>, StoredObject> objects;
    std::size_t overwritesRefused = 0;
    bool stopping = false;
    std::condition_variable stopSignal;  // also signals the held requests' changes
    std::size_t heldTotal = 0;           // requests held so far
    std::size_t heldBase = 0;            // heldTotal when the faults were last cleared
    std::size_t releasedUpTo = 0;        // requests held so far that may answer

    bool makeServer(std::string& error);
    void handle(const httplib::Request& request, httplib::Response& response);
    void handleObject(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader);
    std::string answerCalibration(const Json::Value& body, RecordedRequest& record);
    std::string answerStorageCredentials(const Json::Value& body);
    std::string answerEyeImageRecord(const Json::Value& body);
    bool identityRejected(const Json::Value& body, std::string& answer) const;
    StorageCredentials issue(const std::string& accessKey);
    // The fault for a request, counted down when it applies a limited number of times.
    bool takeFault(const std::string& path, bool objectStore, Fault& fault);
    // Waits out a fault's delay, or until the emulator stops.
    void stall(int milliseconds);
    RecordedRequest recordOf(const httplib::Request& request) const;
    void record(RecordedRequest request);
    // The object store's checks of one upload; an empty code means it may be stored.
    void checkUpload(const httplib::Request& request, const std::string& bucket,
                     const std::string& key, const std::string& content, int& status,
                     std::string& code, std::string& message) const;
    // The checks of a signed request (the verb's string to sign); an empty code means it passed.
    void checkSignature(const httplib::Request& request, const std::string& bucket,
                        const std::string& key, int& status, std::string& code,
                        std::string& message) const;
    // Splits a path-style target into bucket and key; false when it is not one.
    static bool objectOfTarget(const std::string& target, std::string& bucket, std::string& key);
    // HEAD /<bucket>/<key>: the object's headers, its CRC-64 among them.
    void handleHead(const httplib::Request& request, httplib::Response& response);
};

// Whether a path is one of the service's JSON endpoints.
bool isJsonPath(const std::string& path);

// Closes the connection after the status line and headers, in the middle of a body it promised.
void answerDropped(httplib::Response& response, int status);

}  // namespace cloud_emulator
