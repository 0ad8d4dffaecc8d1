// The process-wide state of the libraries linked into the client where they are the client's own
// copies (the Windows DLL holds OpenSSL, libcurl and SQLite statically): begun when the library is
// loaded, ended when it is unloaded while the process goes on, so that nothing of theirs (an exit
// handler, a thread's state) outlives the library's code.
#pragma once

namespace corvane {

// Initialises OpenSSL without the exit handler that its default initialisation registers. Must
// come before any other code of the library uses OpenSSL: libcurl's global set-up (at the first
// request) would otherwise initialise it with the defaults, and the first initialisation decides.
// False when OpenSSL cannot be initialised.
bool beginLinkedLibraries();

// Frees what the calling thread holds of OpenSSL's state; for a thread that is ending.
void endLinkedLibrariesForThread();

// Ends OpenSSL's and SQLite's process-wide state. For the library's unload only: OpenSSL cannot
// be initialised again within the same load. Does nothing while a manager exists (between an
// entry point's first call and the release), since its workers and the queue may still use them;
// their memory then stays behind, but no handler and no thread.
void endLinkedLibraries();

}  // namespace corvane
