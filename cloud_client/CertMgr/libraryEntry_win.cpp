// The DLL's entry point. OpenSSL, libcurl and SQLite are linked into the DLL, so their
// process-wide state is the DLL's to begin and to end.
//
// OpenSSL's default initialisation registers its clean-up with the C run time's process-wide exit
// table (msvcrt's _onexit), not with the DLL's own table that the C run time empties when the DLL
// is unloaded (where the DLL's static destructors go): after FreeLibrary the process would call
// it at exit, in the unmapped DLL, and fault.
#include <windows.h>

#include "CertMgr/linkedLibraries.h"

// Runs under the loader's lock, after the C run time has constructed the DLL's static objects
// (attach) and before it destroys them (detach): nothing here waits for a thread or loads a
// library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Failing the load is better than a library that would fault at the process's exit.
            return corvane::beginLinkedLibraries() ? TRUE : FALSE;
        case DLL_THREAD_DETACH:
            // What the shared OpenSSL DLL does for itself: a thread's state goes with the thread.
            corvane::endLinkedLibrariesForThread();
            return TRUE;
        case DLL_PROCESS_DETACH:
            // Null for FreeLibrary. At the process's exit the other threads were ended wherever
            // they stood, perhaps holding OpenSSL's or SQLite's locks, and the system frees
            // everything anyway.
            if (reserved == nullptr) {
                corvane::endLinkedLibraries();
            }
            return TRUE;
        default:
            return TRUE;
    }
}
