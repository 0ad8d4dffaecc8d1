// Result codes of the client. The numbers are part of the interface and never change; deeper
// layers pass theirs up unchanged.
#pragma once

namespace corvane {

constexpr int kOk = 0;
constexpr int kUnknownMessageKind = -1;
constexpr int kHandleCreationFailed = 2;
constexpr int kHttpStatusNotOk = 504;
constexpr int kServiceUrlMissing = 517;
constexpr int kNotInitialised = 520;
constexpr int kLogOpenFailed = 523;
constexpr int kAccessKeyEmpty = 531;
constexpr int kCalibRecordMissing = 537;
constexpr int kResponseFormatError = 538;
constexpr int kTransferFailed = 539;
constexpr int kHttpStatusUnreadable = 540;
constexpr int kQueueOpenFailed = 572;
constexpr int kQueueTableFailed = 573;
constexpr int kObjectUploadFailed = 574;
constexpr int kIntervalNotReached = 578;
// Our own: the device identifier could not be derived. Collides with no code above.
constexpr int kDeviceIdentifierUnavailable = 591;
constexpr int kGeneralFailure = 599;

}  // namespace corvane
