// User calibration through the tracking library: default calibration for both eyes, a fixed set
// of five target points, coefficient computation and the coefficient file.
//
// The coefficient blocks belong to the module and are lent to the library; their contents are
// the library's. Everything here runs on the host's thread except the point-done callbacks,
// which arrive on a library thread and touch only the two completion flags.
#pragma once

namespace tesvion {

// Number of points the host is asked to collect. The library is set up for the five targets of
// the table; the points after those are acknowledged at once.
constexpr int kHostCalibrationPoints = 10;
constexpr int kCalibrationTargetCount = 5;

void initialCalibration(int& pointCount);
void startCalibration();
// Starts the next target for both eyes and waits, without a time limit, until the library has
// finished it for both. `context` is handed to the library's callbacks.
void collectCalibrationPoint(void* context);
// Has the library compute both eyes' coefficients and stores them in the coefficient file.
void computeCalibration();
// Resumes tracking of both eyes with their current coefficients (also used by Start).
void startTrackingBothEyes();
// Reads the coefficient file into both blocks, as far as it reaches; a missing file leaves them.
void loadCoefficients();

void OnPointDoneLeft(void* context, int code, const void* data);
void OnPointDoneRight(void* context, int code, const void* data);

}  // namespace tesvion
