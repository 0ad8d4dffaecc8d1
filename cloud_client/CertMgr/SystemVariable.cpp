#include "CertMgr/SystemVariable.h"

#include <json/json.h>

#include <cmath>
#include <exception>
#include <limits>

#include "base/boundedFile.h"
#include "base/jsonReader.h"
#include "base/pathText.h"
#include "cloudClient/httpsHandle.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// The settings are a handful of short members; anything larger or deeper is not a settings file.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
constexpr unsigned kMaxSettingsDepth = 64;

void readText(const Json::Value& root, const char* key, std::string& out) {
    const Json::Value& value = root[key];
    if (value.isNull()) {
        return;
    }
    if (!value.isString()) {
        LOG_TRACE("corvane.json: member %s is not a text, default kept", key);
        return;
    }
    out = value.asString();
}

// Every check comes before the conversion: jsoncpp throws on a conversion that would overflow.
void readMembers(const Json::Value& root, CorvaneSettings& settings) {
    readText(root, "accessKey", settings.accessKey);
    readText(root, "sn", settings.sn);
    readText(root, "cloudApiHost", settings.cloudApiHost);
    readText(root, "caBundle", settings.caBundle);
    readText(root, "machineIdFile", settings.machineIdFile);
    // Paths are UTF-8 inside the client; a file saved in the ANSI code page still names them.
    settings.caBundle = pathTextFromOutside(settings.caBundle);
    settings.machineIdFile = pathTextFromOutside(settings.machineIdFile);

    const Json::Value& threshold = root["scoreThreshold"];
    if (threshold.isNumeric()) {
        const double value = threshold.asDouble();
        if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max()) {
            settings.scoreThreshold = static_cast<float>(value);
        } else {
            LOG_TRACE("corvane.json: member %s is out of range, default kept", "scoreThreshold");
        }
    } else if (!threshold.isNull()) {
        LOG_TRACE("corvane.json: member %s is not a number, default kept", "scoreThreshold");
    }
    const Json::Value& interval = root["uploadingInterval"];
    // isInt, not isIntegral: a whole number beyond 64 bits (1e19) is "integral" to the JSON
    // library, but reading it as an integer would throw.
    if (interval.isInt() && interval.asInt() >= 0) {
        settings.uploadingInterval = static_cast<int32_t>(interval.asInt());
    } else if (!interval.isNull()) {
        LOG_TRACE("corvane.json: member %s is not a whole number of seconds, default kept",
                  "uploadingInterval");
    }
    const Json::Value& rateLimit = root["uploadRateLimitKbps"];
    if (rateLimit.isInt() && rateLimit.asInt() >= 0) {
        settings.uploadRateLimitKbps = static_cast<int32_t>(rateLimit.asInt());
    } else if (!rateLimit.isNull()) {
        LOG_TRACE("corvane.json: member %s is not a whole number of kbit/s, default kept",
                  "uploadRateLimitKbps");
    }
}

}  // namespace

void loadSettings(const std::string& path, CorvaneSettings& settings) {
    std::string content;
    switch (readBoundedRegularFile(path, kMaxSettingsBytes, content)) {
        case BoundedFileRead::kRead:
            break;
        case BoundedFileRead::kMissing:
            LOG_TRACE("corvane.json not found, default settings used");
            return;
        case BoundedFileRead::kNotRegular:
            LOG_TRACE("corvane.json is not a regular file, default settings used");
            return;
        case BoundedFileRead::kTooLarge:
            LOG_TRACE("corvane.json is larger than %zu bytes, default settings used",
                      kMaxSettingsBytes);
            return;
        case BoundedFileRead::kUnreadable:
            LOG_TRACE("corvane.json cannot be read, default settings used");
            return;
    }
    Json::Value root;
    if (!parseJson(content, kMaxSettingsDepth, root) || !root.isObject()) {
        LOG_TRACE("corvane.json is malformed, default settings used");
        return;
    }
    const CorvaneSettings defaults = settings;
    try {
        readMembers(root, settings);
    } catch (const std::exception&) {
        // Not expected after the checks; if it happens the file counts as malformed, so an init
        // never goes on with half of a file, nor with an earlier init's values.
        settings = defaults;
        LOG_TRACE("corvane.json is malformed, default settings used");
    }
}

std::shared_ptr<CSystemVariable> CSystemVariable::instance() {
    static std::once_flag once;
    static std::shared_ptr<CSystemVariable> record;
    std::call_once(once, [] { record = std::make_shared<CSystemVariable>(); });
    return record;
}

void CSystemVariable::setWorkingDir(const std::string& directory) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_workingDir = directory;
}

void CSystemVariable::applySettings(const CorvaneSettings& settings) {
    // The transport and the object store client below take the bundle from here, so neither
    // reaches up for the settings.
    useClientCaBundle(settings.caBundle);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_accessKey = settings.accessKey;
    m_sn = settings.sn;
    m_scoreThreshold = settings.scoreThreshold;
    m_cloudApiHost = settings.cloudApiHost;
    m_uploadRateLimitKbps = settings.uploadRateLimitKbps;
}

}  // namespace corvane
