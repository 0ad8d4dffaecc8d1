#include "CertMgr/SystemVariable.h"

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "log/LogFile.h"

namespace corvane {

namespace {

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

}  // namespace

void loadSettings(const std::string& path, CorvaneSettings& settings) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        LOG_TRACE("corvane.json not found, default settings used");
        return;
    }
    std::stringstream content;
    content << file.rdbuf();
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(content.str(), root, false) || !root.isObject()) {
        LOG_TRACE("corvane.json is malformed, default settings used");
        return;
    }
    readText(root, "accessKey", settings.accessKey);
    readText(root, "sn", settings.sn);
    readText(root, "cloudApiHost", settings.cloudApiHost);
    readText(root, "caBundle", settings.caBundle);

    const Json::Value& threshold = root["scoreThreshold"];
    if (threshold.isNumeric()) {
        settings.scoreThreshold = threshold.asFloat();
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
}

bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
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
    std::lock_guard<std::mutex> guard(m_mutex);
    m_accessKey = settings.accessKey;
    m_sn = settings.sn;
    m_scoreThreshold = settings.scoreThreshold;
    m_cloudApiHost = settings.cloudApiHost;
    m_caBundle = settings.caBundle;
}

}  // namespace corvane
