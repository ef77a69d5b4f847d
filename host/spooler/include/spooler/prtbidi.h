#ifndef SPOOLER_PRTBIDI_H
#define SPOOLER_PRTBIDI_H
/* The spooler's bidirectional entry points.
 *
 * PrtQuery sends a numbered command with a request block to the port `device` of the
 * computer `computer` and receives the reply into `buffer`. On entry *bufferLength holds
 * the buffer's size. Results:
 *   0                        success; *bufferLength holds the number of reply bytes written
 *                            (never more than the buffer's size)
 *   PRT_ERROR_MORE_DATA (234) the reply does not fit; *bufferLength holds the size it needs
 *   PRT_ERROR_UNKNOWN_PORT   no backend is registered for (computer, device)
 *   PRT_ERROR_NOT_ENOUGH_MEMORY (8) the backend ran out of memory
 *   PRT_ERROR_BACKEND_FAILED the backend failed in another way (an exception of its own)
 *   any other value          a failure reported by the backend
 * PrtSet sends a command with data and no reply; it returns the backend's result, or
 * PRT_ERROR_UNKNOWN_PORT.
 *
 * No exception ever leaves either entry point. Both are thread-safe. They are the only definitions
 * of these names in the system; an application may link a spooler of its own in their place. */

#include <stdint.h>

#define PRT_ERROR_MORE_DATA 234u
#define PRT_ERROR_INSUFFICIENT_BUFFER 2123u
#define PRT_ERROR_UNKNOWN_PORT 1801u
#define PRT_ERROR_INVALID_PARAMETER 87u
#define PRT_ERROR_NOT_ENOUGH_MEMORY 8u
#define PRT_ERROR_BACKEND_FAILED 1359u

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) uint32_t PrtQuery(const char* computer, const char* device,
                                                         uint32_t type, uint32_t command,
                                                         void* request, uint32_t requestLength,
                                                         void* buffer, uint32_t* bufferLength);

__attribute__((visibility("default"))) uint32_t PrtSet(const char* computer, const char* device,
                                                       uint32_t type, uint32_t command, void* data,
                                                       uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
