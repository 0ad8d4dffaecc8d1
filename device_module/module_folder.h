// The module folder: the process's current directory followed by "tesvion/Quorvex/", recomputed
// at every use so that a host which changes directory moves the module's files with it.
#pragma once

#include <string>

namespace tesvion {

namespace platform {
// The current directory as read into a zero-filled 512-character buffer; empty when the
// directory does not fit, which puts the module folder at the root of the current drive.
std::string currentDirectory();
char pathSeparator();
}  // namespace platform

std::string moduleFolder();
// The tracking library's working folder, with its trailing separator.
std::string toolsFolder();
// Empty when the current directory cannot be read: then there is no library to load.
std::string trackingLibraryPath();
// Stored calibration coefficients of both eyes.
std::string coefficientFilePath();

}  // namespace tesvion
