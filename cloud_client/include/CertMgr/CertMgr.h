// Corvane: the cloud service client. Its caller initialises it with a working directory, then
// exchanges calibration data with the cloud service and reports finished calibrations, and
// finally releases it.
//
// Every function returns a result code: 0 on success, one of the named codes in
// CertMgr/corvane_codes.h, or the cloud service's own refusal code (corvane::isClientCode tells
// them apart); docs/corvane-result-codes.md has the table. The records below cross the library
// boundary by pointer. StCalibData holds shared-ownership byte arrays, so the caller and the
// library must share one C++ run-time library.
#pragma once

#include <cstdint>
#include <memory>

#include "CertMgr/corvane_codes.h"

#if defined(_WIN32)
#if defined(CORVANE_BUILDING)
#define CORVANE_EXPORT __declspec(dllexport)
#elif defined(CORVANE_STATIC)  // the library's objects linked in statically, not the DLL
#define CORVANE_EXPORT
#else
#define CORVANE_EXPORT __declspec(dllimport)
#endif
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif

// One calibration exchange. The caller owns the record; the library only reads prodCode, data
// and dataLength, and writes respData and respDataLength when, and only when, the exchange
// succeeds.
struct StCalibData {
    char prodCode[128];                       // NUL-terminated product code
    std::shared_ptr<unsigned char> data;      // calibration bytes to send (any deleter)
    int32_t dataLength;                       // number of bytes in data
    std::shared_ptr<unsigned char> respData;  // answer bytes (array, released with delete[])
    int32_t respDataLength;                   // number of bytes in respData
};

// The outcome of one user calibration. Read only during the call; each text field is read up to
// its first NUL or the end of its width.
struct CalibInfo {
    char sdkVersion[256];
    char deviceId_A[128];
    char deviceId_B[128];
    char firmwareVersion_A[128];
    char firmwareVersion_B[128];
    int32_t calibrationPoints;
    float leftScore;
    float rightScore;
};

extern "C" {

// Opens "Corvane.log" in workingDirectory (truncating it), reads "corvane.json" there and starts
// the image pipeline. Returns 0, or 523 when the log file cannot be opened (or no directory is
// given), with the reason on standard error (and the debugger output on Windows); the calibration
// functions then answer 520 until a later call succeeds. An upload queue that cannot be opened
// does not fail the call: the log says so, no eye images are packed, and the next reported
// calibration tries to open it again.
//
// Paths: workingDirectory, like every path in "corvane.json" ("caBundle", "machineIdFile"), is
// UTF-8. Text that is not valid UTF-8 is read in the system's ANSI code page on Windows, so a
// caller passing ANSI text keeps working; on other systems a path is bytes, used as given.
CORVANE_EXPORT int corvane_init(const char* workingDirectory);

// Stops the pipeline, ends the transport and closes the log. Must not run concurrently with any
// other function of the library.
CORVANE_EXPORT void corvane_release();

// Sends record->data to serviceUrl (zlib-compressed first when compress is 1) and, on success,
// stores the decoded answer in record->respData / respDataLength. Blocks for the round trip
// (at most about 20 seconds).
CORVANE_EXPORT int corvane_Send_Calibration_Data(const char* serviceUrl, StCalibData* record,
                                                 int compress);

// Reports a finished calibration; returns once the image pipeline has been told.
CORVANE_EXPORT int corvane_Calibration_Complete_Notify(CalibInfo* info);

}  // extern "C"
