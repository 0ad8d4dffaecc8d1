// CSystemVariable: the client's one settings record, shared by every part of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// Values read from "corvane.json" in the working directory; a missing file or key keeps the
// default given here.
struct CorvaneSettings {
    std::string accessKey;              // "accessKey": empty blocks the calibration exchange
    std::string sn;                     // "sn": device serial number
    float scoreThreshold = 0.0f;        // "scoreThreshold": 0 collects no eye images by default
    int32_t uploadingInterval = 86400;  // "uploadingInterval": seconds between two collections
    std::string cloudApiHost;           // "cloudApiHost": host or host:port of the cloud API
    std::string caBundle;               // "caBundle": PEM bundle replacing the system trust store
    int32_t uploadRateLimitKbps = 0;    // "uploadRateLimitKbps": cap of pack uploads; 0: none
    std::string machineIdFile{};        // "machineIdFile": stands in for the machine identifier
};

// Reads the settings file at path into settings, which the caller fills with defaults first.
// A missing file leaves them, and so does one that is not a regular file of at most 64 KiB, is
// not a JSON object or nests deeper than 64 levels (logged). A member of the wrong type or out of
// range is logged and keeps its default while the other members apply. Never fails.
void loadSettings(const std::string& path, CorvaneSettings& settings);

class CSystemVariable {
  public:
    // The single record, created on first use under a once-only guard; release does not clear it.
    static std::shared_ptr<CSystemVariable> instance();

    // Each getter returns a copy taken under the lock.
    std::string workingDir() const { return locked(m_workingDir); }
    void setWorkingDir(const std::string& directory);

    std::string accessKey() const { return locked(m_accessKey); }
    std::string sn() const { return locked(m_sn); }
    float scoreThreshold() const { return locked(m_scoreThreshold); }
    std::string cloudApiHost() const { return locked(m_cloudApiHost); }
    int64_t uploadRateLimitKbps() const { return locked(m_uploadRateLimitKbps); }
    // Takes the settings; the certificate bundle is the transport's to keep (useClientCaBundle).
    void applySettings(const CorvaneSettings& settings);

  private:
    template <typename T>
    T locked(const T& member) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return member;
    }

    mutable std::mutex m_mutex;  // guards every member below
    std::string m_workingDir;    // always ends in "/"
    std::string m_accessKey;
    std::string m_sn;
    float m_scoreThreshold = 0.0f;
    std::string m_cloudApiHost;
    int64_t m_uploadRateLimitKbps = 0;
};

}  // namespace corvane
