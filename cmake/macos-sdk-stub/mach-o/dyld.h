/* Stand-in for Apple's header, for the availability syntax check only. */
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C"
#endif
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
