#include <windows.h>

#include "process_life/process_setup.hpp"

namespace hostlet::process_life {

void prepare_process() {
    // The agent has no window for the user to answer: the system must not stop it with a dialog
    // about a missing disk, a file it cannot open or a crash; the call fails or the process ends.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Libraries the shell loads later (to open a URL) are never looked for in the working
    // directory, where anyone who can write there could plant one.
    ::SetDllDirectoryW(L"");
}

}  // namespace hostlet::process_life
