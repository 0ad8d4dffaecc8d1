#include <stdlib.h>

#include "test_support/environment.h"

namespace test_support {

// Every module of the process reads its environment through the one C run-time DLL, whose copy
// _putenv_s changes (and passes on to the system's copy).
void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unsetEnvironment(const std::string& name) {
    _putenv_s(name.c_str(), "");
}

}  // namespace test_support
