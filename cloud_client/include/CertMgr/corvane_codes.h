// Result codes of Corvane. Every function of the library returns one of these, or a number of
// the cloud service's own. The numbers are part of the interface: they never change, and a new
// code only ever gets a number of its own. docs/corvane-result-codes.md says when each one is
// returned and whether trying again can help.
#pragma once

namespace corvane {

constexpr int kOk = 0;
// A message of an unknown kind was requested; nothing was sent.
constexpr int kUnknownMessageKind = -1;
// The HTTP transfer handle could not be created.
constexpr int kHandleCreationFailed = 2;
// The service answered with an HTTP status outside 200-206.
constexpr int kHttpStatusNotOk = 504;
// The service URL is missing or empty.
constexpr int kServiceUrlMissing = 517;
// The library is not initialised (corvane_init has not succeeded).
constexpr int kNotInitialised = 520;
// corvane_init could not open the log file in the working directory.
constexpr int kLogOpenFailed = 523;
// The access key in corvane.json is empty.
constexpr int kAccessKeyEmpty = 531;
// The calibration record (or the data its length promises) is missing.
constexpr int kCalibRecordMissing = 537;
// The service's answer is not of the agreed form.
constexpr int kResponseFormatError = 538;
// The transfer failed: name resolution, connection, time limit, TLS, or a URL that is not https.
constexpr int kTransferFailed = 539;
// The HTTP status of the answer could not be read.
constexpr int kHttpStatusUnreadable = 540;
// The upload queue database could not be opened.
constexpr int kQueueOpenFailed = 572;
// A table of the upload queue database could not be tested for or created.
constexpr int kQueueTableFailed = 573;
// An image pack could not be stored in the cloud object store.
constexpr int kObjectUploadFailed = 574;
// Too little time has passed since the last eye-image collection.
constexpr int kIntervalNotReached = 578;
// The device identifier could not be derived from the machine's identity.
constexpr int kDeviceIdentifierUnavailable = 591;
// General failure: an empty answer, a refusal without a usable code, or a calibration that
// calls for no eye-image collection.
constexpr int kGeneralFailure = 599;

// True for the codes above, the library's own; false for a number the cloud service returned
// as its own refusal code. Tells a local or transport failure from the service saying no.
constexpr bool isClientCode(int code) {
    switch (code) {
        case kOk:
        case kUnknownMessageKind:
        case kHandleCreationFailed:
        case kHttpStatusNotOk:
        case kServiceUrlMissing:
        case kNotInitialised:
        case kLogOpenFailed:
        case kAccessKeyEmpty:
        case kCalibRecordMissing:
        case kResponseFormatError:
        case kTransferFailed:
        case kHttpStatusUnreadable:
        case kQueueOpenFailed:
        case kQueueTableFailed:
        case kObjectUploadFailed:
        case kIntervalNotReached:
        case kDeviceIdentifierUnavailable:
        case kGeneralFailure:
            return true;
        default:
            return false;
    }
}

}  // namespace corvane
