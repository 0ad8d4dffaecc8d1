// The calibration facts that travel with one image pack: from the caller's CalibInfo, through the
// pack's queue row, to the eye-image record the cloud service receives. Every record that carries
// them uses the same field names, which are also the facts' columns in "file_to_upload" and their
// members in the record's JSON body. They are listed once, in forEachCalibFact: a new fact is
// added to StCalibFacts (and to CalibInfo, where the caller gives it) and to that list, and the
// copy, the queue and the message follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvane {

// The facts as the pipeline holds them; StEyeImageInfo and StImgInfoRequest carry them.
struct StCalibFacts {
    std::string sdkVersion;
    std::string deviceId_A;
    std::string deviceId_B;
    std::string firmwareVersion_A;
    std::string firmwareVersion_B;
    int32_t calibrationPoints = 0;
    float leftScore = 0.0f;
    float rightScore = 0.0f;
};

// Calls visit(name, fact of each record...) once per fact, in the order of StCalibFacts, with the
// same fact of every record given. Any record with the facts' field names will do.
template <typename Visit, typename... Records>
void forEachCalibFact(Visit&& visit, Records&... records) {
    visit("sdkVersion", records.sdkVersion...);
    visit("deviceId_A", records.deviceId_A...);
    visit("deviceId_B", records.deviceId_B...);
    visit("firmwareVersion_A", records.firmwareVersion_A...);
    visit("firmwareVersion_B", records.firmwareVersion_B...);
    visit("calibrationPoints", records.calibrationPoints...);
    visit("leftScore", records.leftScore...);
    visit("rightScore", records.rightScore...);
}

namespace detail {

// A caller's fixed-width text: up to its first NUL, never past its width.
template <std::size_t N>
void assignCalibFact(std::string& to, const char (&from)[N]) {
    to.assign(from, strnlen(from, N));
}
template <typename T>
void assignCalibFact(T& to, const T& from) {
    to = from;
}

}  // namespace detail

// Copies every fact of from into to: the one place the facts pass from one record to another.
template <typename From, typename To>
void copyCalibFacts(const From& from, To& to) {
    forEachCalibFact([](const char* /*name*/, const auto& source,
                        auto& target) { detail::assignCalibFact(target, source); },
                     from, to);
}

}  // namespace corvane
