#include <windows.h>

#include <stdlib.h>

#include "test_support/environment.h"
#include "test_support/wide_text_win.h"

namespace test_support {

// Every module of the process reads its environment through the one C run-time DLL, whose
// copies (UTF-16 and the system code page's) _wputenv_s changes (and passes on to the system's).
// Values are UTF-8 text, so a folder in any script survives in the UTF-16 copy.
void setEnvironment(const std::string& name, const std::string& value) {
    _wputenv_s(wideFromUtf8(name).c_str(), wideFromUtf8(value).c_str());
}

// An empty value removes the variable.
void unsetEnvironment(const std::string& name) {
    _wputenv_s(wideFromUtf8(name).c_str(), L"");
}

}  // namespace test_support
