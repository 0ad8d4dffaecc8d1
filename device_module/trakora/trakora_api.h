// Entry points of the maker's tracking library as the device module binds them at run time.
// The library's own header is not available; these declarations are ours. All functions have
// C linkage and return int; the module never reads the return values.
#pragma once

extern "C" {

// Generic notification: the camera-status callback and the calibration point-done callbacks.
typedef void (*TrakoraNotify)(void* context, int code, const void* data);
// Gaze callback: one 1408-byte gaze record per sample, on a thread of the library's.
typedef void (*TrakoraGaze)(const void* gazeRecord, void* context);

typedef int (*TrakoraInitSdk)(const char* toolsFolder, int, int);
typedef int (*TrakoraStartCamera)(TrakoraNotify callback, void* context);
typedef int (*TrakoraStartEyeGazeCallbackEx)(TrakoraGaze callback, void* context);
typedef int (*TrakoraStartTracking)(int eye, void* coefficientBlock);
typedef int (*TrakoraStopTracking)();
typedef int (*TrakoraStopEyeCallback)(int);
typedef int (*TrakoraStopCamera)();
typedef int (*TrakoraRelease)();
typedef int (*TrakoraSetDefaultCalibration)(int eye, float, float, float, float, int);
typedef int (*TrakoraStartCalibration)(int, int);
typedef int (*TrakoraStartCalibrationPoint)(int eye, int pointNumber, const float* target,
                                            TrakoraNotify ignore, void* context,
                                            TrakoraNotify pointDone, void* doneContext);
typedef int (*TrakoraCancelCalibrationPoint)(int eye);
typedef int (*TrakoraComputeCalibration)(int eye, void* coefficientBlock, void* resultArea, int);
typedef int (*TrakoraCompleteCalibration)();

}  // extern "C"

namespace trakora {

constexpr int kGazeRecordSize = 1408;
constexpr int kCoefficientBlockSize = 1028;
constexpr int kResultAreaSize = 28;

}  // namespace trakora
